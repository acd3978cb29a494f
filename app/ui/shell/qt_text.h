#pragma once

#include <QString>
#include <string_view>

// The application's UTF-8 texts (messages, the platform's words) as Qt text.
namespace vellorquin::ui {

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

} // namespace vellorquin::ui
