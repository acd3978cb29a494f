#pragma once

#include "app/ui/shell/page_registry.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace vellorquin::ui {

// The Accuracy lab: two editors for a verified reference transcript and a model's transcript of the same
// recording, and the word error rate of the second against the first, recomputed at every keystroke while
// the reference holds any character. The texts are never saved: the store keeps them while the program
// runs, so that leaving the page and coming back shows them again.
class AccuracyView final : public QWidget {
public:
    explicit AccuracyView(PageContext& context, QWidget* parent = nullptr);

    QPlainTextEdit* referenceEditor() const { return reference_; }
    QPlainTextEdit* hypothesisEditor() const { return hypothesis_; }
    // The result row and its rate ("12.5%" in English), hidden while the reference is empty.
    QWidget* resultRow() const { return result_; }
    QLabel* rateLabel() const { return rate_; }

private:
    void recompute();

    QPlainTextEdit* reference_;
    QPlainTextEdit* hypothesis_;
    QWidget* result_;
    QLabel* rate_;
};

} // namespace vellorquin::ui
