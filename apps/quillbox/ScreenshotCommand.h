#pragma once

// "quillbox screenshot": the plug-in's views drawn as a person would see them.

#include "HostSession.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ScreenshotRequest {
    std::string what;                   // preferences, quick-dialog, note-dialog, tag-cloud, switch
    std::vector<std::string> arguments; // the e-mail, the tags, the switch's state
    std::string out;
    std::optional<std::string> language;
};

int screenshot(const ScreenshotRequest& request, const mail::HostOptions& options,
               const std::vector<std::string>& folders);

} // namespace cli
