#pragma once

#include "app/transcription/local_model_descriptor.h"
#include "app/ui/shell/page_registry.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vellorquin::ui {

class StoreObserver;

// The four-step first-run guide, shown in a sheet of the main window while the store's showingWelcome() is
// true. "Skip for now" and "Get started" complete it (the user-defaults flag, then the sheet closes); the
// step lives only in this view, so every presentation starts at step 0.
class WelcomeGuideView final : public QWidget {
public:
    WelcomeGuideView(PageContext& context, QWidget* parent = nullptr);

    int step() const { return step_; }
    static const QStringList& titles();

    QLabel* counter() const { return counter_; }
    QLabel* title() const { return title_; }
    QPushButton* skipButton() const { return skip_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* primaryButton() const { return primary_; }
    // "Open Accessibility settings" on step 1 when a settings program can open them; nullptr otherwise.
    QPushButton* accessibilityButton() const { return accessibility_; }
    // "Download recommended model" on step 0 while the local route has no usable model; nullptr otherwise.
    QPushButton* downloadModelButton() const { return downloadModel_; }
    // The texts of the step's content, in order.
    QStringList contentTexts() const;

private:
    void showStep(int step);
    void complete();
    void addModelPrompt(QVBoxLayout& rows);
    void addX11Note(QVBoxLayout& rows);
    const LocalModelDescriptor* recommendedModel() const;

    PageContext& context_;
    int step_ = 0;
    QLabel* counter_;
    QLabel* title_;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_;
    QPushButton* skip_;
    QPushButton* back_;
    QPushButton* primary_;
    QPushButton* accessibility_ = nullptr;
    QPushButton* downloadModel_ = nullptr;
    StoreObserver* observer_;
};

} // namespace vellorquin::ui
