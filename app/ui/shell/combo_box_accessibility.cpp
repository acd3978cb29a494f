#include "app/ui/shell/combo_box_accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace vellorquin::ui {
namespace {

const QString kPressAction = QStringLiteral("Press");
const QString kShowMenuAction = QStringLiteral("ShowMenu");

// Qt's own element of a combo box (its list, and its line edit when editable, as children; the popup opened
// by its actions), but named as the header says.
class NamedComboBoxAccessible final : public QAccessibleWidget {
public:
    explicit NamedComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text which) const override {
        const QString value = box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
        switch (which) {
        case QAccessible::Name:
            // As any widget is named: its accessible name, else the text of the label whose buddy it is.
            if (QString named = QAccessibleWidget::text(which); !named.isEmpty())
                return named;
            return value;
        case QAccessible::Value:
            return value;
        default:
            return QAccessibleWidget::text(which);
        }
    }

    int childCount() const override { return box()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child->object() == box()->view())
            return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (box()->isEditable() && box()->lineEdit()->rect().contains(x, y))
            return child(1);
        return nullptr;
    }
    // An editable box hands its focus to its line edit, which is where the keys go.
    QAccessibleInterface* focusChild() const override { return box()->isEditable() ? child(1) : nullptr; }

    QStringList actionNames() const override { return {kShowMenuAction, kPressAction}; }
    QString localizedActionDescription(const QString& action) const override {
        if (action == kShowMenuAction || action == kPressAction)
            return QComboBox::tr("Open the combo box selection popup");
        return QString();
    }
    void doAction(const QString& action) override {
        if (action != kShowMenuAction && action != kPressAction)
            return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

// Asked before Qt's own factory, for each class of the object from its own up to QObject: a combo box of any
// class is taken where QComboBox is asked for.
QAccessibleInterface* namedComboBoxAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox"))
        return nullptr;
    if (auto* box = qobject_cast<QComboBox*>(object))
        return new NamedComboBoxAccessible(box);
    return nullptr;
}

} // namespace

void installComboBoxAccessibility() {
    QAccessible::installFactory(namedComboBoxAccessible);
}

} // namespace vellorquin::ui
