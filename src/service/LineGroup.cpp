/*
 * Collects lines as tagged copies in one vector; Flush then walks it once, showing display lines
 * as it meets them and only gathering the log text, which is written after the walk.
 */
#include "LineGroup.h"

#include "ServiceLog.h"

void CLineGroup::AddLine(const char* text, int priority) {
    // The text is copied into a std::string, so the caller may reuse its buffer at once, but must
    // not pass null.
    m_lines.push_back({LineKind::kShow, priority, text});
}

void CLineGroup::LogLine(const char* text) {
    m_lines.push_back({LineKind::kLogLine, 0, text});
}

void CLineGroup::LogRecord(const char* text) {
    m_lines.push_back({LineKind::kLogRecord, 0, text});
}

void CLineGroup::Flush() {
    // Borrowed pointers into the strings of m_lines, which must therefore stay unchanged until
    // Append returns.
    std::vector<const char*> parts;
    int records = 0;
    for (const auto& [kind, priority, text] : m_lines) {
        switch (kind) {
            case LineKind::kShow:
                m_shown.AddLine(text.c_str(), priority);
                break;
            case LineKind::kLogLine:
                parts.push_back(text.c_str());
                // The line end is a part of its own: one LogLine and one LogRecord make three
                // parts but two records.
                parts.push_back("\r\n");
                ++records;
                break;
            case LineKind::kLogRecord:
                parts.push_back(text.c_str());
                ++records;
                break;
        }
    }
    // A group with shown lines only makes no log write.
    if (records > 0) {
        // An unwritable log loses these records only, and owns up to them in the next write
        // that works.
        (void)m_log.Append(parts.data(), parts.size(), records);
    }
    m_lines.clear();
}
