#pragma once

#include "app/core/sidebar_page.h"

#include <QString>
#include <QWidget>
#include <map>
#include <vector>

class QLabel;
class QPushButton;

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

// The main window's left column: the brand row, one row per available page in sidebar order (the Errors row
// with the number of logged errors), and the footer with the engine, the formatting route and the build.
class Sidebar final : public QWidget {
public:
    Sidebar(AppStore& store, std::vector<SidebarPage> pages, QWidget* parent = nullptr);

    // Re-reads the store; `shown` is the page the column shows.
    void refresh(SidebarPage shown);

    // The brand row's name, "Lumaret".
    QLabel* brandName() const { return brandName_; }
    QPushButton* row(SidebarPage page) const;
    const std::vector<SidebarPage>& pages() const { return pages_; }
    // The Errors row's count; hidden while the log is empty.
    QLabel* errorBadge() const { return errorBadge_; }
    QLabel* engineText() const { return engineText_; }
    QLabel* formattingText() const { return formattingText_; }
    QLabel* buildText() const { return buildText_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppStore& store_;
    std::vector<SidebarPage> pages_;
    std::map<SidebarPage, QPushButton*> rows_;
    std::map<SidebarPage, QLabel*> titles_;
    QLabel* brandName_ = nullptr;
    QLabel* errorBadge_ = nullptr;
    QLabel* engineIcon_ = nullptr;
    QLabel* engineText_ = nullptr;
    QLabel* formattingText_ = nullptr;
    QLabel* buildText_ = nullptr;
    // What the rows and the engine's symbol were last drawn with: the store changes many times a second while
    // recording, and restyling the rows or drawing the symbol again each time only churns memory.
    QString rowsStyledFor_;
    QString engineIconKey_;
};

} // namespace vellorquin::ui
