// A headless Chromium driven through chromedriver's WebDriver protocol.
#ifndef TUVRA_TESTS_VIEW_BROWSER_H
#define TUVRA_TESTS_VIEW_BROWSER_H

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "process.h"

namespace testview {

using nlohmann::json;

// A program on PATH, or the one a variable names.
std::string program(const char* variable, const char* name) {
    // The variable wins when set and not empty, and its value is returned without looking for the
    // file.
    if (const char* v = std::getenv(variable); v && *v) return v;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        // The last entry has no colon, so npos is clamped to the size; start then becomes size + 1
        // and ends the loop. For "/usr/bin:/bin" the entries are cut at 0..8 and 9..13.
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// One browser session of chromedriver's.
class Browser {
public:
    // What a failed call or wait reports; by default a line on stderr.
    std::function<void(const std::string&)> onFailure = [](const std::string& m) {
        std::fprintf(stderr, "browser: %s\n", m.c_str());
    };

    Browser()
        : chromium_(program("TUVRA_CHROMIUM", "chromium")),
          driverPath_(program("TUVRA_CHROMEDRIVER", "chromedriver")) {
        // Each early return leaves session_ empty, which is how ready() tells that construction
        // failed.
        if (chromium_.empty() || driverPath_.empty()) return;
        // Port 0 lets chromedriver pick a free one, read from its output below. The last argument
        // gives it its own process group, so the browser it starts is killed with it.
        driver_ = std::make_unique<Process>(std::vector<std::string>{driverPath_, "--port=0"},
                                            std::vector<std::string>{}, true);
        const auto port = driver_->waitFor(R"(started successfully on port (\d+))");
        if (!port) return;
        // Only after waitFor has the port: both read the same pipe, and the draining thread would
        // swallow the line.
        driver_->discardOutput();  // the browser's log goes there too
        client_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(*port));
        client_->set_read_timeout(60);
        json args = {"--headless",
                     "--disable-gpu",
                     "--disable-quic",
                     "--no-first-run",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--disable-sync",
                     "--window-size=1100,900",
                     "--user-data-dir=" + profile_.path()};
        // Chromium's sandbox refuses to start as root.
        if (geteuid() == 0) args.push_back("--no-sandbox");
        const json caps = {{"capabilities",
                            {{"alwaysMatch",
                              {{"browserName", "chrome"},
                               {"goog:chromeOptions", {{"binary", chromium_}, {"args", args}}}}}}}};
        // Failures here go to stderr, since a caller can replace onFailure only after
        // construction.
        const json r = call("POST", "/session", caps);
        if (r.contains("sessionId")) session_ = r["sessionId"];
    }
    ~Browser() {
        if (session_.empty()) return;
        call("DELETE", "/session/" + session_, nullptr);
        // Chromium ends after the call returns; its profile goes only once it
        // has, else it writes a new one behind the removal.
        const std::string lock = profile_.path() + "/SingletonLock";
        // lstat, because the lock is a symbolic link whose target need not exist; stat would
        // follow it and end the wait at once. The wait gives up after about 10 s.
        struct stat st {};
        for (int i = 0; i < 100 && lstat(lock.c_str(), &st) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    bool ready() const { return !session_.empty(); }
    // Empty when both programs were found, even if no session came up; the tests skip in the one
    // case and fail in the other.
    std::string missing() const {
        return chromium_.empty() ? "chromium" : driverPath_.empty() ? "chromedriver" : "";
    }

    void open(const std::string& url) { call("POST", path("/url"), {{"url", url}}); }

    // The script is a function body, so without a return it gives null.
    json run(const std::string& script) {
        return call("POST", path("/execute/sync"), {{"script", script}, {"args", json::array()}});
    }

    // Runs script until it returns something other than null or false.
    json until(const std::string& script, int seconds = 30) {
        json v;
        // Ten tries a second, 300 by default; the time the calls take comes on top.
        for (int i = 0; i < seconds * 10; ++i) {
            v = run(script);
            // Unlike in JavaScript, 0 and an empty string also end the wait.
            if (!v.is_null() && v != false) return v;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        complain() << "still not so after " << seconds << " s: " << script;
        return v;
    }

    std::string screenshotPng() {
        const json v = call("GET", path("/screenshot"), nullptr);
        return v.is_string() ? decodeBase64(v.get<std::string>()) : std::string();
    }

private:
    class Complaint {
    public:
        explicit Complaint(const Browser& b) : browser_(b) {}
        // Reports when the temporary dies, at the end of the full statement, so the whole << chain
        // becomes one message.
        ~Complaint() { browser_.onFailure(text_.str()); }
        template <class T>
        Complaint& operator<<(const T& v) {
            text_ << v;
            return *this;
        }

    private:
        const Browser& browser_;
        std::ostringstream text_;
    };
    Complaint complain() const { return Complaint(*this); }

    std::string path(const std::string& p) const { return "/session/" + session_ + p; }

    json call(const std::string& method, const std::string& where, const json& body) {
        httplib::Result r = method == "GET" ? client_->Get(where.c_str())
                            : method == "DELETE"
                                ? client_->Delete(where.c_str())
                                : client_->Post(where.c_str(), body.dump(), "application/json");
        if (!r) {
            complain() << method << " " << where << ": no answer";
            return nullptr;
        }
        // With exceptions off, a malformed body parses to a discarded value, which is no object
        // and so returns null below.
        const json j = json::parse(r->body, nullptr, false);
        if (r->status != 200) complain() << method << " " << where << ": " << r->body;
        return j.is_object() && j.contains("value") ? j["value"] : json();
    }

    static std::string decodeBase64(const std::string& in) {
        std::string out;
        int bits = 0;
        uint32_t value = 0;  // only its low 14 bits are ever pending
        for (const char c : in) {
            const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            const char* at = std::strchr(digits, c);
            if (c == '=' || !at) continue;
            // For "TW", 19 and 22 give 19 * 64 + 22 = 1238 with 12 bits pending; shifting out the
            // lower 4 leaves 77, 'M'. Those 4 bits wait for the next digit.
            value = ((value << 6) | static_cast<uint32_t>(at - digits)) & 0x3fff;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<char>((value >> bits) & 0xff));
            }
        }
        return out;
    }

    std::string chromium_, driverPath_;
    // Declared before driver_, so destroyed after it: the directory is removed only once
    // chromedriver's process group has been killed.
    testview::TempDir profile_;
    std::unique_ptr<Process> driver_;
    std::unique_ptr<httplib::Client> client_;
    std::string session_;
};

}  // namespace testview

#endif
