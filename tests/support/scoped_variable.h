// Variables of the environment changed for as long as the object lives;
// then what was there before comes back.
#ifndef JTUVRA_TESTS_SCOPED_VARIABLE_H
#define JTUVRA_TESTS_SCOPED_VARIABLE_H

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : before_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const char* name, const std::string& value) {
        keep(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        keep(name);
        unsetenv(name);
    }

private:
    // The value before the first change only.
    void keep(const char* name) {
        for (const auto& kept : before_) {
            if (kept.first == name) return;
        }
        const char* before = std::getenv(name);
        before_.emplace_back(name,
                             before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> before_;
};

// One variable set for as long as the object lives.
class ScopedVariable : public ScopedEnvironment {
public:
    ScopedVariable(const char* name, const char* value) { set(name, value); }
};

#endif
