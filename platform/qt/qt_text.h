#pragma once

#include <QString>
#include <string_view>

namespace platform {

// UTF-8 text (messages, names, paths) as Qt text.
inline QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// `text` with its first letter capitalised, to begin a sentence.
inline QString atSentenceStart(std::string_view text) {
    QString sentence = qtText(text);
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toUpper();
    return sentence;
}

} // namespace platform
