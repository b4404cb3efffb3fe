// A file's text, whole or as lines: logs, traces and /proc files that tests
// read; empty when there is no such file.
#ifndef JTUVRA_TESTS_TEXT_FILE_H
#define JTUVRA_TESTS_TEXT_FILE_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

#endif
