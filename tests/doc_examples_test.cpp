// The examples in the README and the manual pages are sessions at a shell:
// lines that begin with "$ " are commands, and the lines after each are what
// it writes. Every session that shows output is run here, those of one
// document one after the other in a directory holding a copy of examples/,
// with the programs just built on the PATH, and must write exactly what it
// shows. A line "..." stands for any number of lines. A "cat" of a file that
// is not there yet and that no earlier command of the document names shows an
// input: the file is made from what is shown. A file that a command names is
// its output, so that one the command fails to write fails the test. rndc
// is not run, since it needs a name server. The manual pages name the example
// files where the package installs them, which stands for the copy here.
#include "runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testing_support::Invocation;
using testing_support::run;
using testing_support::TempDir;

namespace {

struct Step {
    std::string command;
    std::vector<std::string> output;
};

struct Session {
    std::string where; // file and line, for the failure message
    std::vector<Step> steps;
};

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Undoes the escapes that a literal display in a manual page needs.
std::string unescape_roff(const std::string& line) {
    std::string s;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '&') {
            ++i;
        } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'e') {
            s += '\\';
            ++i;
        } else {
            s += line[i];
        }
    }
    return s;
}

// The sessions of a README (fenced blocks) or of a manual page (literal
// displays) whose first line is a command.
std::vector<Session> sessions_in(const std::string& top, const std::string& file, bool manual) {
    const std::vector<std::string> lines = lines_of(top + "/" + file);
    std::vector<Session> sessions;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool opens =
            manual ? lines[i].rfind(".Bd -literal", 0) == 0 : lines[i].rfind("```", 0) == 0;
        if (!opens)
            continue;
        Session session{file + ":" + std::to_string(i + 1), {}};
        bool commands = true;
        for (++i; i < lines.size(); ++i) {
            const std::string& raw = lines[i];
            if (manual ? raw == ".Ed" : raw.rfind("```", 0) == 0)
                break;
            const std::string line = manual ? unescape_roff(raw) : raw;
            if (line.rfind("$ ", 0) == 0)
                session.steps.push_back(Step{line.substr(2), {}});
            else if (!session.steps.empty())
                session.steps.back().output.push_back(line);
            else
                commands = false;
        }
        if (commands && !session.steps.empty())
            sessions.push_back(session);
    }
    return sessions;
}

bool matches(const std::vector<std::string>& shown, std::size_t s,
             const std::vector<std::string>& got, std::size_t g) {
    if (s == shown.size())
        return g == got.size();
    if (shown[s] == "...") {
        for (std::size_t k = g; k <= got.size(); ++k)
            if (matches(shown, s + 1, got, k))
                return true;
        return false;
    }
    return g < got.size() && shown[s] == got[g] && matches(shown, s + 1, got, g + 1);
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

bool shows_output(const Session& session) {
    for (const Step& step : session.steps)
        if (!step.output.empty())
            return true;
    return false;
}

const std::string installed_examples = "/usr/share/doc/hostutils/examples";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The words of a command, split where a shell or an option's "=" would
// split them, and so the files it may write.
void add_words(std::set<std::string>& words, const std::string& command) {
    std::string word;
    for (const char c : command + " ") {
        if (std::string(" \t=<>|;&").find(c) == std::string::npos) {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
}

// Runs a session; named holds the words of the commands run before it in
// its document.
void run_session(const Session& session, const TempDir& dir, std::set<std::string>& named) {
    SCOPED_TRACE(session.where);
    const std::string path =
        "PATH=" + std::filesystem::path(SEENLIST_BINARY).parent_path().string() + ":" +
        std::filesystem::path(HOSTZONE_BINARY).parent_path().string() + ":" +
        std::filesystem::path(NAMED_CHECKZONE).parent_path().string() +
        ":/usr/sbin:/usr/bin:/sbin:/bin";
    for (const Step& step : session.steps) {
        SCOPED_TRACE(step.command);
        std::string c = step.command;
        const std::string copy = dir.path() + "/examples";
        replace_all(c, installed_examples, copy);
        if (c.rfind("rndc ", 0) == 0)
            continue;
        if (c.rfind("cat ", 0) == 0 && c.find_first_of(" |;&<>", 4) == std::string::npos) {
            const std::filesystem::path shown = c.substr(4);
            const std::filesystem::path file = std::filesystem::path(dir.path()) / shown;
            if (!std::filesystem::exists(file) && named.count(shown.string()) == 0) {
                std::ofstream(file, std::ios::binary) << joined(step.output);
                continue;
            }
        }
        add_words(named, c);
        const auto o =
            run(Invocation{"/bin/sh", {"-c", "{ " + c + "\n} 2>&1"}, {path}, dir.path(), {}});
        std::string out = o.out;
        replace_all(out, copy, installed_examples);
        const std::vector<std::string> got = split(out);
        EXPECT_TRUE(matches(step.output, 0, got, 0))
            << "shown:\n"
            << joined(step.output) << "written (status " << o.status << "):\n"
            << out;
    }
}

struct Document {
    std::string file;
    bool manual;
};

void PrintTo(const Document& d, std::ostream* os) {
    *os << d.file;
}

class Examples : public ::testing::TestWithParam<Document> {};

TEST_P(Examples, WriteWhatTheyShow) {
    const Document& doc = GetParam();
    if (std::string(NAMED_CHECKZONE).empty())
        GTEST_SKIP() << "named-checkzone not found";
    std::vector<Session> sessions;
    for (Session& s : sessions_in(SOURCE_DIR, doc.file, doc.manual))
        if (shows_output(s))
            sessions.push_back(s);
    ASSERT_FALSE(sessions.empty()) << "no example found in " << doc.file;
    TempDir dir;
    std::filesystem::copy(std::string(SOURCE_DIR) + "/examples", dir.path() + "/examples",
                          std::filesystem::copy_options::recursive);
    // As old as the files of an installed package, so that the records that
    // a session writes are newer than the zone files that it copies.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir.path() + "/examples"))
        std::filesystem::last_write_time(
            entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    std::set<std::string> named;
    for (const Session& s : sessions)
        run_session(s, dir, named);
}

std::string document_name(const ::testing::TestParamInfo<Document>& info) {
    return testing_support::test_name(info.param.file);
}

INSTANTIATE_TEST_SUITE_P(Docs, Examples,
                         ::testing::Values(Document{"README.md", false},
                                           Document{"seenlist/seenlist.1", true},
                                           Document{"hostzone/hostzone.1", true}),
                         document_name);

} // namespace
