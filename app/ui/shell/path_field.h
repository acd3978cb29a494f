#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace platform {
class FileChooser;
}

namespace vellorquin::ui {

// The one-row editor of a file path held as text: a field that edits the path as typed, and "Choose…",
// which picks one file and writes its path. It keeps no copy: it shows what `read` gives and hands every
// change to `write`. No validation; an empty path is a value like any other.
class PathField final : public QWidget {
public:
    // The button's label, as texts that send the user to it name it.
    static constexpr const char* kChooseLabel = "Choose…";

    PathField(const QString& title, std::function<std::string()> read,
              std::function<void(const std::string&)> write, platform::FileChooser& chooser,
              QWidget* parent = nullptr);

    // Shows the bound path again; call it when the value may have changed elsewhere.
    void refresh();
    // Runs after a file picked with "Choose…" has been written, for a caller that keeps such a choice at
    // once.
    void setChosen(std::function<void()> chosen) { chosen_ = std::move(chosen); }

    QLineEdit* field() const { return field_; }
    QPushButton* chooseButton() const { return choose_; }

private:
    std::function<std::string()> read_;
    std::function<void(const std::string&)> write_;
    std::function<void()> chosen_;
    platform::FileChooser& chooser_;
    QLineEdit* field_;
    QPushButton* choose_;
};

} // namespace vellorquin::ui
