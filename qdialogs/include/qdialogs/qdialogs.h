#pragma once
// Start and stop of the dialog library.

namespace qdialogs {

// Called by main right after qcontrols::init. The library keeps no resources or state of its
// own (its dialogs show the widget library's pictures), so there is nothing to register yet;
// the call keeps start-up and teardown symmetric and is the place for them.
void init();
// Nothing to release.
void deinit();

} // namespace qdialogs
