#include "ReplyModel.h"

#include <vector>

namespace fuzz {

namespace {

// The file's limits.
constexpr std::size_t kStoredBytes = 24831;  // bytes of the file that are read at all
constexpr std::size_t kBuffer = kStoredBytes + 1;
constexpr std::size_t kSections = 12;
constexpr std::size_t kNameBytes = 32;    // a name's field; one that fills it has no end
constexpr std::size_t kTextBytes = 2015;  // a longer text is cut to this
// The query's limits: a name of 31 characters is whole, one of 32 is over-long.
constexpr int kNameSteps = 32;

struct Section {
    std::string name;
    std::string text;
};

// Every '[' of the content (the bytes before the first zero) begins a section, of which the
// first twelve are kept. The name runs through the next ']', or 32 bytes without one, and a
// zero byte does not end it; the text follows it up to the next '[', a zero byte, or 2015
// bytes.
std::vector<Section> Sections(const std::string& file) {
    std::string buffer = file.substr(0, kStoredBytes);
    buffer.resize(kBuffer, '\0');
    const auto at = [&](std::size_t i) { return i < buffer.size() ? buffer[i] : '\0'; };
    const std::size_t length = buffer.find('\0');
    std::vector<Section> sections;
    for (std::size_t i = 0; i < length && sections.size() < kSections; ++i) {
        if (buffer[i] != '[') {
            continue;
        }
        std::string field;
        std::size_t p = i;
        while (field.size() < kNameBytes) {
            field += at(p++);
            if (field.back() == ']') {
                break;
            }
        }
        Section s;
        s.name = field.substr(0, field.find('\0'));  // compared as a text: up to a zero
        while (s.text.size() < kTextBytes && at(p) != '[' && at(p) != '\0') {
            s.text += at(p++);
        }
        sections.push_back(s);
    }
    return sections;
}

char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII letters without regard to case, every other byte exactly.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

// The user name of a query: false when it is over-long. The first character may be a line
// end, a space or '/', dropped with an upper-case 'W' right after it. With an '@' in the
// query only the '@' ends the name, and a space drops the space after it and then a CR, a LF,
// a CR and a LF where they come; without one a CR, a LF, the end or a third space in a row
// ends it, and one or two spaces are dropped.
bool UserName(const std::string& query, std::string* name) {
    const auto at = [&](std::size_t i) { return i < query.size() ? query[i] : '\0'; };
    std::size_t p = 0;
    if (at(p) == '\r' || at(p) == '\n' || at(p) == ' ' || at(p) == '/') {
        ++p;
        if (at(p) == 'W') {
            ++p;
        }
    }
    const bool withHost = query.find('@') != std::string::npos;
    name->clear();
    for (int step = 0; step < kNameSteps; ++step) {
        if (at(p) == ' ') {
            ++p;
            if (at(p) == ' ') {
                ++p;
            }
            if (withHost) {
                for (char skipped : {'\r', '\n', '\r', '\n'}) {
                    if (at(p) == skipped) {
                        ++p;
                    }
                }
            }
        }
        const char c = at(p);
        if (withHost ? c == '@' : (c == '\r' || c == '\n' || c == ' ' || c == '\0')) {
            return true;
        }
        *name += c;
        ++p;
    }
    return false;
}

// The query's first line (up to a CR, a LF or its end) names a host.
bool NamesAHost(const std::string& query) {
    for (char c : query) {
        if (c == '\r' || c == '\n') {
            return false;
        }
        if (c == '@') {
            return true;
        }
    }
    return false;
}

// Nothing but blanks (spaces, tabs) and at most a "/W" or "/w" before the line's end.
bool AsksForTheList(const std::string& query) {
    std::size_t p = query.find_first_not_of(" \t");
    if (p != std::string::npos && query[p] == '/' && p + 1 < query.size() &&
        (query[p + 1] == 'W' || query[p + 1] == 'w')) {
        p = query.find_first_not_of(" \t", p + 2);
    }
    return p == std::string::npos || query[p] == '\r' || query[p] == '\n';
}

}  // namespace

std::string ModelReply(const std::string& fingerDat, const std::string& shown,
                       bool refuseForwarding, bool refuseList) {
    const std::string query = shown.substr(0, shown.find('\0'));
    if (refuseForwarding && NamesAHost(query)) {
        return "Finger forwarding service denied\r\n";
    }
    if (refuseList && AsksForTheList(query)) {
        return "Finger online user list denied\r\n";
    }
    // The table of the last file asked about: a run asks about one or two files, many times.
    static std::string lastFile;
    static std::vector<Section> sections;
    static bool loaded = false;
    if (!loaded || fingerDat != lastFile) {
        sections = Sections(fingerDat);
        lastFile = fingerDat;
        loaded = true;
    }
    std::string name;
    const Section* chosen = nullptr;
    if (UserName(query, &name)) {
        const std::string key = name.empty() ? std::string("[@") : "[" + name + "]";
        for (const Section& s : sections) {
            if (SameName(s.name, key)) {
                chosen = &s;
                break;
            }
        }
    }
    // No such section, or an over-long name: the file's first section, whatever its name.
    if (chosen == nullptr && !sections.empty()) {
        chosen = &sections.front();
    }
    std::string reply = chosen != nullptr ? chosen->text : std::string();
    reply += "\r\n\x12";
    reply += '\0';
    return reply;
}

}  // namespace fuzz
