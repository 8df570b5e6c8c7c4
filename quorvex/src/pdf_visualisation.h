#pragma once
// The PDF report of an engine JSON result, made by the external program pdf_visualiser that
// lies next to the host program: the JSON goes to <output>/_report.json and the program is run
// on that file and the output folder. get_pdf_visualization is declared in quorvex/quorvex.h.
#include <cstddef>
#include <string>
#include <vector>

#include "quorvex/quorvex.h"

// Runs argv[0] with the other elements as its arguments (bytes as the system takes them; no
// shell, no command-line splitting), its standard output and error on one pipe. Sets *output to
// null and *output_size to 0 first; then *output holds what the program wrote (malloc'ed, no
// terminator, null when nothing; the caller frees it). Returns 200 for exit code 0, 571 for
// another exit code or an end by a signal, 570 when the program cannot be started, 999 when the
// pipe cannot be created or output or output_size is null.
quorvex_error_code run_process_capture(const std::vector<std::string>& argv, char** output,
    size_t* output_size);

// The visualiser's arguments for an output folder: the program beside the host program, the
// report file and the folder (one trailing "/" or "\" dropped), as native paths.
std::vector<std::string> pdf_visualiser_arguments(const std::wstring& output_folder);
