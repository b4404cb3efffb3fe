// A picture of a page for the guide, taken in headless Chromium:
//   docs_screenshot OUT.png READY PAGE [-- VIEWER ARGUMENTS...]
// READY is a script that returns true once the page shows what the picture
// is of. PAGE is an address; with a viewer's command after "--" it is the
// path on that viewer (started with --port 0), such as "/?t=9".
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "browser.h"

int main(int argc, char** argv) {
    if (argc < 4 || (argc > 4 && std::string(argv[4]) != "--") || argc == 5) {
        std::fprintf(stderr, "usage: %s OUT.png READY PAGE [-- VIEWER ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1], ready = argv[2];
    std::string page = argv[3];
    std::unique_ptr<Process> viewer;
    if (argc > 5) {
        viewer = std::make_unique<Process>(std::vector<std::string>(argv + 5, argv + argc));
        const auto port = testview::viewerPort(*viewer);
        if (!port) {
            std::fprintf(stderr, "docs_screenshot: the viewer gave no address\n");
            return 1;
        }
        page = "http://127.0.0.1:" + *port + page;
    }
    testview::Browser browser;
    bool failed = false;
    browser.onFailure = [&](const std::string& m) {
        std::fprintf(stderr, "docs_screenshot: %s\n", m.c_str());
        failed = true;
    };
    if (!browser.ready()) {
        std::fprintf(
            stderr, "docs_screenshot: no browser session (%s)\n",
            browser.missing().empty() ? "chromedriver refused" : browser.missing().c_str());
        return 1;
    }
    browser.open(page);
    // A page that loads slowly on a busy machine still comes: the wait is long.
    browser.until(ready, 120);
    if (failed) return 1;
    const std::string png = browser.screenshotPng();
    if (png.empty()) return 1;
    std::ofstream file(out, std::ios::binary);
    file << png;
    return file.good() ? 0 : 1;
}
