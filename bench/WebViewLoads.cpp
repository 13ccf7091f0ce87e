// A long-lived web view as the note dialog's editor uses it: a page with
// many local resources loaded again and again. Prints, every so many loads,
// the answers the browser connection still keeps and the process's resident
// memory, so growth per load shows: bench/webview_loads [LOADS] [RESOURCES].
#include "webkit/Browser.h"
#include "webkit/WebView.h"

#include "objc/Bridge.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    const int loads = argc > 1 ? std::atoi(argv[1]) : 200;
    const int resources = argc > 2 ? std::atoi(argv[2]) : 40;
    namespace fs = std::filesystem;
    const fs::path site = fs::temp_directory_path() / ("webview-loads-" + std::to_string(getpid()));
    fs::create_directories(site);
    std::string html = "<!doctype html><title>editor</title>";
    for (int i = 0; i < resources; ++i) {
        const std::string name = "r" + std::to_string(i) + ".js";
        std::ofstream(site / name) << "window.r" << i << " = " << i << ";";
        html += "<script src=\"" + name + "\"></script>";
    }
    webkit::WebView::registerClass();
    auto view = objc::make<webkit::WebView>(webkit::WebView::kClassName);
    view->frame = {0, 0, 640, 480};
    std::printf("loads\tanswers kept\tresident KiB\n");
    for (int i = 1; i <= loads; ++i) {
        if (!view->loadHTMLString(html, webkit::fileURLOfPath(site)) ||
            !view->runUntil([&] { return !view->isLoading(); }, 30)) {
            std::fprintf(stderr, "load %d failed: %s\n", i, view->loadError().c_str());
            return 1;
        }
        if (i == 1 || i % 50 == 0 || i == loads) {
            std::printf("%d\t%zu\t%ld\n", i, webkit::Browser::shared().answersKept(),
                        residentKiB());
            std::fflush(stdout);
        }
    }
    fs::remove_all(site);
    return 0;
}
