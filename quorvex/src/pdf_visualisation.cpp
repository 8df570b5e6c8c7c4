#include "pdf_visualisation.h"

#include <cstdlib>
#include <cstring>

#include "config.h"
#include "engine_log.h"
#include "engine_utils.h"
#include "html_visualisation.h"
#include "json_result.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

quorvex_error_code visualise(const wchar_t* json, const wchar_t* output_folder)
{
    if (!json || !output_folder || !*output_folder)
        return QUORVEX_GENERAL_ERROR;
    const std::wstring report = std::wstring(output_folder) + L"/_report.json";
    if (!write_whole_file(report, platform::toUtf8(json), false)) {
        QUORVEX_LOG(ERROR) << "get_pdf_visualization: cannot write " << to_utf8(report);
        return QUORVEX_GENERAL_ERROR;
    }

    char* output = nullptr;
    size_t output_size = 0;
    const quorvex_error_code status =
        run_process_capture(pdf_visualiser_arguments(output_folder), &output, &output_size);
    if (status != QUORVEX_OK) {
        QUORVEX_LOG(ERROR) << "get_pdf_visualization: pdf_visualiser ended with status " << status
                           << ": " << std::string(output ? output : "", output_size);
    }
    std::free(output);
    return status;
}

} // namespace

quorvex_error_code run_process_capture(const std::vector<std::string>& argv, char** output,
    size_t* output_size)
{
    if (!output || !output_size)
        return QUORVEX_GENERAL_ERROR;
    *output = nullptr;
    *output_size = 0;

    platform::ProcessResult run = platform::runProcessCapture(argv);
    if (!run.output.empty()) {
        char* bytes = static_cast<char*>(std::realloc(nullptr, run.output.size()));
        if (bytes) {
            std::memcpy(bytes, run.output.data(), run.output.size());
            *output = bytes;
            *output_size = run.output.size();
        }
    }
    switch (run.status) {
    case platform::ProcessResult::Status::PipeFailed:
        return QUORVEX_GENERAL_ERROR;
    case platform::ProcessResult::Status::StartFailed:
        return QUORVEX_PROCESS_START_ERROR;
    case platform::ProcessResult::Status::Signalled:
        return QUORVEX_PROCESS_EXIT_ERROR;
    case platform::ProcessResult::Status::Exited:
        break;
    }
    return run.exitCode == 0 ? QUORVEX_OK : QUORVEX_PROCESS_EXIT_ERROR;
}

std::vector<std::string> pdf_visualiser_arguments(const std::wstring& output_folder)
{
    std::wstring dir = output_folder;
    // Only "/" separates: a trailing backslash is the folder name's own last character.
    if (!dir.empty() && dir.back() == L'/')
        dir.pop_back();
    return {
        platform::nativePath(engine_install_folder() + L"/pdf_visualiser"),
        platform::nativePath(dir + L"/_report.json"),
        platform::nativePath(dir),
    };
}

QUORVEX_API quorvex_error_code get_pdf_visualization(const wchar_t* json, const wchar_t* output_folder)
{
    return guarded_export("get_pdf_visualization", QUORVEX_GENERAL_ERROR, nullptr,
        [&] { return visualise(json, output_folder); });
}
