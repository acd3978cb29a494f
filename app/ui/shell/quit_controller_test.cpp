#include "app/ui/pages/mode_card.h"
#include "app/ui/pages/modes_view.h"
#include "app/ui/pages/snippet_card.h"
#include "app/ui/pages/snippets_view.h"
#include "app/ui/pages/vocabulary_view.h"
#include "app/ui/pages/workflow_row.h"
#include "app/ui/pages/workflows_view.h"
#include "app/ui/settings/accuracy_view.h"
#include "app/ui/settings/configuration_view.h"
#include "app/ui/settings/models_view.h"
#include "app/ui/settings/provider_connection_editor.h"
#include "app/ui/settings/provider_connections_view.h"
#include "app/ui/settings/recording_output_card.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/interface_walk_test_support.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/quit_controller.h"
#include "app/ui/shell/sidebar.h"
#include "app/workflows/workflow_sharing.h"
#include "platform/enum_names.h"
#include "platform/json.h"
#include "platform/qt/qt_text.h"
#include "testing/local_http_server.h"
#include "testing/platform/memory_secret_store.h"
#include "testing/small_disk.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <typeinfo>

namespace vellorquin::ui {
namespace {

class QuitControllerTest : public PageTest {
protected:
    QMessageBox* quitWarning() { return application->quit().unsavedChangesWarning(); }

    // A start over a library of its own holding one of each thing that a page shows fields for: a workflow,
    // open in the editor as after its Edit, with an action, and another to switch the editor to; a snippet; a
    // vocabulary entry; a provider connection; a dictation and a meeting. The window is shown, as the user
    // sees it. `refused`: the library could not be opened at the start (a link is in its folder's place, a
    // run refuses it as it refuses another user's folder), and what the run holds it could never save; the
    // dialogs that said so were closed.
    void startWithOneOfEach(int run, bool refused = false) {
        libraryFolder = dir / ("Library " + std::to_string(run));
        if (refused) {
            std::filesystem::create_directories(dir / ("Elsewhere " + std::to_string(run)));
            std::filesystem::create_directory_symlink(dir / ("Elsewhere " + std::to_string(run)),
                                                      libraryFolder);
        }
        restart();
        store().updateLibrary([](LibraryState& library) {
            VoiceWorkflow mail;
            mail.name = "Mail";
            mail.phrase = "open mail";
            mail.actions.emplace_back().value = "https://mail.example/inbox";
            VoiceWorkflow news;
            news.name = "News";
            news.phrase = "read news";
            library.workflows = {mail, news};
            library.snippets = {{platform::Uuid::random(), "sign off", "Best"}};
            library.vocabulary = {{platform::Uuid::random(), "corvena", "Corvenna"}};
            library.connections = {
                {platform::Uuid::random(), "Whisper API", "speech", "https://api.example.com/v1", "w"}};
            Transcript dictation;
            dictation.date = platform::Date::now();
            dictation.title = dictation.raw = dictation.text = "send the report to dana";
            dictation.mode = "Dictation";
            Transcript meeting = dictation;
            meeting.id = platform::Uuid::random();
            meeting.title = "Roadmap review";
            meeting.isMeeting = true;
            library.history = {dictation, meeting};
        });
        if (refused) {
            ASSERT_FALSE(store().libraryWritable());
            EXPECT_FALSE(store().saveLibrary());
            settlePosted();
            store().setLibraryProblem(std::nullopt);
            store().setSaveProblem(std::nullopt);
            settle();
        } else {
            saveNow();
            finishSaves();
        }
        store().editWorkflow(store().library().workflows.at(0).id);
    }
    // A new start of the program on the library it left.
    void restart() {
        application.reset();
        const std::shared_ptr<platform::MemorySecretStore> keyring = doubles->secrets;
        doubles = std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
        doubles->secrets = keyring; // the desktop's, which outlives the program
        quits = 0;
        start();
        application->showWindow();
        settle();
    }
    // Goes to `page` with its row of the sidebar, as the user does. A history list draws its rows and lays a
    // card over one only while it is hovered or in use: the card of each list's first row is brought, as the
    // pointer over it does.
    QWidget& visit(SidebarPage page) {
        application->window().sidebar().row(page)->click();
        settle();
        QWidget& shown = *application->window().pageWidget();
        for (QWidget* widget : shown.findChildren<QWidget*>())
            if (auto* list = dynamic_cast<HistoryList*>(widget))
                list->cardAt(0);
        settle();
        return shown;
    }
    // Opens what `item` opens: the dialog it shows over the window, if any.
    QDialog* openWith(QAction& item) {
        const QWidgetList before = QApplication::topLevelWidgets();
        item.trigger();
        settle();
        for (QWidget* shown : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(shown);
                dialog && dialog->isVisible() && !before.contains(shown))
                return dialog;
        return nullptr;
    }
    // Types into `field` as the keyboard does: letters at the end of its text, or another number over a spin
    // box's own.
    void typeInto(QWidget& field) {
        if (auto* box = qobject_cast<QSpinBox*>(&field)) {
            box->selectAll();
            const int other = box->value() < box->maximum() ? box->value() + 1 : box->value() - 1;
            for (const char digit : std::to_string(other)) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (digit - '0'), Qt::NoModifier,
                                QString(QChar::fromLatin1(digit)));
                QApplication::sendEvent(box, &press);
            }
            settle();
        } else if (auto* line = qobject_cast<QLineEdit*>(&field)) {
            typeAtEnd(*line, "zq");
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(&field)) {
            typeAtEnd(*text, "zq");
        } else if (auto* rich = qobject_cast<QTextEdit*>(&field)) {
            rich->moveCursor(QTextCursor::End);
            typeKeys(*rich, "zq");
        } else if (auto* choices = qobject_cast<QComboBox*>(&field)) {
            typeAtEnd(*choices->lineEdit(), "zq");
        } else {
            ADD_FAILURE() << "a field of a kind the test cannot type into: "
                          << field.metaObject()->className();
        }
    }
    // Asks to quit with Ctrl+Q typed at `target`, as from the keyboard, and cancels the warning it shows: the
    // warning's paragraphs; none when the quit went ahead without one.
    std::optional<std::vector<std::string>> quitWithControlQ(QWidget& target) {
        target.window()->activateWindow(); // as the window manager gives the keyboard back after a warning
        settle();
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Q, Qt::ControlModifier, QStringLiteral("q"));
            QApplication::sendEvent(&target, &key);
        }
        settle();
        QMessageBox* warning = quitWarning();
        if (!warning)
            return std::nullopt;
        std::vector<std::string> paragraphs;
        for (const QString& paragraph : warning->informativeText().split(QStringLiteral("\n\n")))
            paragraphs.push_back(paragraph.toStdString());
        warning->button(QMessageBox::Cancel)->click();
        settle();
        EXPECT_FALSE(store().isTerminating());
        return paragraphs;
    }
};

template <class View> View& as(QWidget& page) {
    return dynamic_cast<View&>(page);
}

// The text of a line or a text field.
std::string textOf(QWidget& field) {
    if (auto* line = qobject_cast<QLineEdit*>(&field))
        return line->text().toStdString();
    return dynamic_cast<QPlainTextEdit&>(field).toPlainText().toStdString();
}

// The fields whose text asks for something rather than being work to keep: what is typed there is neither
// kept nor warned of.
const std::set<QString> kNotWork = {QStringLiteral("Search transcripts"),
                                    QStringLiteral("Search meeting transcripts")};

// What the warning says of changes that a run whose library could not be opened holds.
constexpr const char* kNeverSaved =
    "Your latest changes could not be saved because the library could not be "
    "opened. Lumaret keeps them only while it runs; if you quit now, they are "
    "lost.";

// What a field is called: its name for assistive technologies, else its placeholder.
QString fieldName(QWidget& field) {
    if (!field.accessibleName().isEmpty())
        return field.accessibleName();
    if (auto* line = qobject_cast<QLineEdit*>(&field))
        return line->placeholderText();
    if (auto* text = qobject_cast<QPlainTextEdit*>(&field))
        return text->placeholderText();
    return QString::fromLatin1(field.metaObject()->className());
}

// Whether the user types text into `widget` now: an enabled line, text field or editable combo box that is
// not read-only, or a spin box. The line inside a spin box or a combo box is the box's. One drawn only into
// pictures (the stamp that draws a list's rows) is never on the screen.
bool takesTypedText(QWidget& widget) {
    if (!widget.isEnabled())
        return false;
    for (const QWidget* around = &widget; around; around = around->parentWidget())
        if (around->testAttribute(Qt::WA_DontShowOnScreen))
            return false;
    if (auto* line = qobject_cast<QLineEdit*>(&widget))
        return !line->isReadOnly() && !qobject_cast<QAbstractSpinBox*>(line->parentWidget()) &&
               !qobject_cast<QComboBox*>(line->parentWidget());
    if (auto* text = qobject_cast<QPlainTextEdit*>(&widget))
        return !text->isReadOnly();
    if (auto* rich = qobject_cast<QTextEdit*>(&widget))
        return !rich->isReadOnly();
    if (auto* box = qobject_cast<QComboBox*>(&widget))
        return box->isEditable();
    if (auto* box = qobject_cast<QAbstractSpinBox*>(&widget))
        return !box->isReadOnly();
    return false;
}

// The fields of `root` that take typed text, shown or not (a choice on the page shows some), by name in the
// order of the widget tree. A field that rows repeat (one name, in widgets of the same kinds) is taken from
// its first row; different fields of one name are told apart by a number ("Model ID", "Model ID 2").
std::vector<std::pair<std::string, QWidget*>> typedFields(QWidget& root) {
    std::vector<std::pair<std::string, QWidget*>> found;
    std::set<std::string> taken; // each field's name and the kinds of the widgets it lies in
    std::map<QString, int> named;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!takesTypedText(*widget))
            continue;
        const QString name = fieldName(*widget);
        std::string kinds = name.toStdString();
        for (QWidget* around = widget; around && around != &root; around = around->parentWidget())
            kinds += std::string("/") + typeid(*around).name();
        if (!taken.insert(kinds).second)
            continue;
        const int n = ++named[name];
        found.emplace_back(name.toStdString() + (n == 1 ? "" : " " + std::to_string(n)), widget);
    }
    return found;
}

QWidget* fieldNamed(QWidget& root, const std::string& name) {
    for (const auto& [found, field] : typedFields(root))
        if (found == name)
            return field;
    return nullptr;
}

// What a field shows.
std::string shownText(QWidget& field) {
    QString shown;
    if (auto* line = qobject_cast<QLineEdit*>(&field))
        shown = line->text();
    else if (auto* text = qobject_cast<QPlainTextEdit*>(&field))
        shown = text->toPlainText();
    else if (auto* rich = qobject_cast<QTextEdit*>(&field))
        shown = rich->toPlainText();
    else if (auto* choices = qobject_cast<QComboBox*>(&field))
        shown = choices->currentText();
    else if (auto* box = qobject_cast<QAbstractSpinBox*>(&field))
        shown = box->text();
    return shown.toStdString();
}

// The items of the menus of `page` that open what asks more (their names end in an ellipsis) and can be
// chosen now, in the order of the widget tree.
std::vector<QAction*> askingItems(QWidget& page) {
    std::vector<QAction*> items;
    for (QMenu* menu : page.findChildren<QMenu*>())
        for (QAction* item : menu->actions())
            if (item->isEnabled() && item->text().endsWith(QChar(0x2026)))
                items.push_back(item);
    return items;
}

// Whether the warning's `paragraphs` tell of text typed in `place` in the sentence every such warning says,
// naming a button of `shown` that keeps it, or saying that nothing does; and for text set aside out of the
// fields, a button of `shown` that shows it again ("Edit on “Mail”": an Edit).
::testing::AssertionResult warnsOf(const std::vector<std::string>& paragraphs, const std::string& place,
                                   QWidget& shown) {
    const std::string start = "What you typed in " + place + " is ";
    static const std::regex keptBy("not saved yet; (?:(.+) shows it again, and (.+) then|(.+)) keeps it\\. "
                                   "If you quit now, it is lost\\.");
    static const std::regex kept("kept only while Lumaret runs(?:; (.+) shows it again)?\\. If you quit now, "
                                 "it is lost\\.");
    const auto isAButton = [&shown](const std::string& text) {
        return std::ranges::any_of(shown.findChildren<QAbstractButton*>(), [&text](QAbstractButton* button) {
            return button->text().toStdString() == text;
        });
    };
    for (const std::string& paragraph : paragraphs) {
        if (!paragraph.starts_with(start))
            continue;
        const std::string rest = paragraph.substr(start.size());
        std::smatch said;
        std::string shownBy;
        if (std::regex_match(rest, said, kept)) {
            shownBy = said[1];
        } else if (std::regex_match(rest, said, keptBy)) {
            shownBy = said[1];
            const std::string button = said[2].matched ? said[2].str() : said[3].str();
            if (!isAButton(button))
                return ::testing::AssertionFailure()
                       << "it names " << button << ", which no button of " << place << " is";
        } else {
            return ::testing::AssertionFailure() << "a sentence of its own: " << paragraph;
        }
        if (!shownBy.empty() && !isAButton(shownBy.substr(0, shownBy.find(' '))))
            return ::testing::AssertionFailure()
                   << "it names " << shownBy << ", which no button of " << place << " is";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the warning does not name " << place << ":";
    for (const std::string& paragraph : paragraphs)
        failure << "\n" << paragraph;
    return failure;
}

// The button that the warning's `paragraphs` say keeps what was typed in `place`; none when they say
// nothing does, or do not name the place.
std::optional<std::string> keepingButton(const std::vector<std::string>& paragraphs,
                                         const std::string& place) {
    static const std::regex keptBy("What you typed in (.+) is not saved yet; "
                                   "(?:.+ shows it again, and (.+) then|(.+)) keeps it\\. "
                                   "If you quit now, it is lost\\.");
    for (const std::string& paragraph : paragraphs)
        if (std::smatch said; std::regex_match(paragraph, said, keptBy) && said[1] == place)
            return said[2].matched ? said[2].str() : said[3].str();
    return std::nullopt;
}

// The button named `name` nearest to `field`: in the smallest part of its window around it that has one.
QAbstractButton* nearestButton(QWidget& field, const std::string& name) {
    for (QWidget* around = field.parentWidget(); around; around = around->parentWidget()) {
        for (QAbstractButton* button : around->findChildren<QAbstractButton*>())
            if (button->text().toStdString() == name && button->isEnabled())
                return button;
        if (around->isWindow())
            break;
    }
    return nullptr;
}

// What a field shows, as the library would hold it: a spin box's number without its suffix.
std::string storedForm(QWidget& field) {
    if (auto* box = qobject_cast<QSpinBox*>(&field))
        return box->cleanText().toStdString();
    if (auto* box = qobject_cast<QDoubleSpinBox*>(&field))
        return box->cleanText().toStdString();
    return shownText(field);
}

// Whether the document holds `text` in one of its values.
bool holds(const LibraryState& library, const std::string& text) {
    const std::string quoted = platform::writeJson(platform::Json(text));
    return library.encoded().find(quoted.substr(1, quoted.size() - 2)) != std::string::npos;
}

// While it lives, each window that is shown over the main window is closed as soon as the event loop turns
// (within the loop of a dialog that runs until it closes, too), without the question its closing may ask:
// what a press opens is not what the test looks at.
class WindowsClosedAsShown final : public QObject {
public:
    explicit WindowsClosedAsShown(QWidget& main) : main_(main) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~WindowsClosedAsShown() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow() || window == &main_ || InterfaceWalk::notADialog(*window))
            return false;
        QTimer::singleShot(0, window, [window] {
            if (auto* dialog = qobject_cast<QDialog*>(window))
                dialog->done(QDialog::Rejected);
            else
                window->close();
        });
        return false;
    }

private:
    QWidget& main_;
};

// Every field that takes typed text, found on each page of the sidebar and in each window that the walk of
// the interface opens to any depth (a sheet opened by a page's button or menu item, by a button inside a
// dialog, a sheet opened from a sheet): what is typed there is still shown after a visit to another page, and
// a quit asked for with Ctrl+Q, on the page (over the window), from another page or over a dialog there,
// warns first and names where it was typed and what keeps it. A field whose text is saved as it is typed
// leaves nothing to warn of: the quit goes ahead, and the next start shows what was typed. Only the fields
// that are not work (kNotWork) are left out, and what the walk passes by (InterfaceWalk::passed) with its
// rule.
//
// Then what an editor shows is switched: with every field of a page typed in, each control of the page that a
// walk presses is pressed (another item's Edit, New, an Add, …); a field that no longer shows what was typed
// either had it put into the library by the press, or the quit warns of it, naming the page, and a press of
// the page brings it back (the item's own Edit). And each field is typed in on a start whose library could
// not be opened: the quit warns of it, and names a button only where it keeps what was typed all the same
// (a key, in the keyring): once pressed, what was typed is either still warned of there, or shown by the next
// start; never among the changes the run can never save.
TEST_F(QuitControllerTest, TextTypedInAnyFieldOutlivesAVisitAndIsNeverLostWithoutAWarning) {
    struct Place {
        SidebarPage page;       // where the field is, or where the way to its window begins
        InterfaceWalk::Way way; // the presses that open the window that holds the field; none: the page
        std::string name;       // as the warning names it: the page's, or the window's title
        std::string field;
    };
    const testing_support::RefusingProxyEnvironment nowhere; // whatever the walk presses
    std::vector<Place> places;
    std::set<QString> notWorkMet;
    std::set<std::string> windowFields; // a window that several ways open is typed in once
    const auto notWork = [&](QWidget& field) {
        if (!kNotWork.contains(fieldName(field)))
            return false;
        notWorkMet.insert(fieldName(field));
        return true;
    };
    startWithOneOfEach(0);
    const std::vector<SidebarPage> pages = application->window().sidebar().pages();
    for (const SidebarPage page : pages)
        for (const auto& [name, field] : typedFields(visit(page)))
            if (!notWork(*field))
                places.push_back({page, {}, std::string(platform::toString(page)), name});
    const LibraryState seeded = store().library();
    const VoiceWorkflow draft = store().workflowDraft();
    InterfaceWalk walk(*application,
                       {[&](QWidget& window, const InterfaceWalk::Way& way, bool first) {
                            if (!first)
                                return;
                            const std::string title = InterfaceWalk::describe(window);
                            for (const auto& [name, field] : typedFields(window))
                                if (!notWork(*field) && windowFields.insert(title + "\n" + name).second)
                                    places.push_back({store().page(), way, title, name});
                        },
                        InterfaceWalk::notADialog,
                        [&] {
                            // Each control is pressed in the start as it was made: what an earlier press
                            // removed, changed or started is back or gone.
                            if (store().busy())
                                store().cancel();
                            if (store().library() != seeded)
                                store().updateLibrary([&](LibraryState& library) { library = seeded; });
                            store().workflowDraft() = draft;
                        }});
    walk.walkPages();
    walk.walkMenus();
    EXPECT_EQ(notWorkMet, kNotWork) << "a field left out that the pages no longer have";
    std::cout << "The walk opened " << walk.windows() << " windows, the deepest behind " << walk.depth()
              << " presses; " << places.size() << " fields are typed in.\n";

    int run = 0;
    for (const Place& place : places) {
        SCOPED_TRACE(place.name + " \u203A " + place.field +
                     (place.way.empty() ? "" : " (" + InterfaceWalk::shown(place.way) + ")"));
        startWithOneOfEach(++run);
        const SidebarPage elsewhere =
            place.page == SidebarPage::home ? SidebarPage::meetings : SidebarPage::home;
        // The page, or the window over it.
        const auto reach = [&]() -> QWidget* {
            if (place.way.empty())
                return &visit(place.page);
            return InterfaceWalk(*application, {}).reach(place.way);
        };
        QWidget* holder = reach();
        ASSERT_NE(holder, nullptr);
        QWidget* field = fieldNamed(*holder, place.field);
        ASSERT_NE(field, nullptr);
        const std::string before = shownText(*field);
        typeInto(*field);
        const std::string typed = shownText(*field);
        ASSERT_NE(typed, before) << "the field took nothing";

        if (place.way.empty()) {
            visit(elsewhere);
            holder = &visit(place.page);
        } else {
            // The pages cannot be reached past the window; a link shows one under it.
            const QPointer<QWidget> window = holder;
            store().executeCommandURL("vellorquin://settings");
            settle();
            ASSERT_TRUE(window && window->isVisible()) << "the window went with the page under it";
        }
        field = fieldNamed(*holder, place.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(shownText(*field), typed) << "what was typed is shown again";

        const std::optional<std::vector<std::string>> onThePage = quitWithControlQ(*field);
        if (!onThePage) {
            ASSERT_TRUE(settleUntil([&] { return quits == 1; })) << "the quit neither warned nor went ahead";
            restart();
            holder = reach();
            ASSERT_NE(holder, nullptr);
            field = fieldNamed(*holder, place.field);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(shownText(*field), typed)
                << "the quit went ahead without a word and lost what was typed";
            continue;
        }
        EXPECT_TRUE(warnsOf(*onThePage, place.name, *holder));
        EXPECT_EQ(shownText(*field), typed) << "cancelling the quit keeps what was typed";
        if (place.way.empty()) {
            QWidget& other = visit(elsewhere);
            EXPECT_EQ(quitWithControlQ(other), onThePage) << "the quit from another page warns alike";
            const std::vector<QAction*> items = askingItems(other);
            ASSERT_FALSE(items.empty());
            const QPointer<QDialog> over = openWith(*items.front());
            ASSERT_NE(over, nullptr);
            EXPECT_EQ(quitWithControlQ(*over), onThePage) << "the quit over a dialog there warns alike";
            if (over)
                over->reject();
        }
    }

    std::set<SidebarPage> typedPages;
    for (const Place& place : places)
        if (place.way.empty())
            typedPages.insert(place.page);
    int pressed = 0;
    std::set<std::string> switching; // the presses that switched what an editor shows
    for (const SidebarPage page : typedPages) {
        const std::string pageName(platform::toString(page));
        std::vector<std::string> controls;
        std::optional<InterfaceWalk> presser;
        const auto pageShown = [&]() -> QWidget& {
            presser->showPage(page);
            return *application->window().pageWidget();
        };
        const auto pressAndSettle = [&](const std::string& control) {
            const WindowsClosedAsShown closed(application->window());
            const bool found = presser->pressOn(page, control);
            if (store().busy())
                store().cancel(); // a recording or a request started: what it began is not looked at
            presser->settle();
            return found;
        };
        const auto startOnThePage = [&] {
            presser.reset();
            startWithOneOfEach(++run);
            presser.emplace(*application, InterfaceWalk::Hooks{});
            visit(page);
        };
        for (std::size_t next = 0, starts = 0; starts == 0 || next < controls.size(); ++starts) {
            startOnThePage();
            std::vector<std::pair<std::string, std::string>> typed; // every field's, shown and stored
            for (const auto& [name, field] : typedFields(pageShown()))
                if (!kNotWork.contains(fieldName(*field))) {
                    typeInto(*field);
                    typed.emplace_back(shownText(*field), storedForm(*field));
                }
            if (controls.empty())
                controls = presser->pressableOn(page);
            // What was typed that no field of the page shows (a row moved shows it in another), and the
            // library does not hold.
            const auto held = [&] {
                return std::ranges::count_if(
                    typed, [&](const auto& text) { return holds(store().library(), text.second); });
            };
            const auto heldAtFirst = held();
            const auto taken = [&] {
                std::set<std::string> shown;
                for (QWidget* widget : pageShown().findChildren<QWidget*>())
                    if (takesTypedText(*widget))
                        shown.insert(shownText(*widget));
                std::set<std::string> gone;
                for (const auto& [text, stored] : typed)
                    if (!shown.contains(text) && !holds(store().library(), stored))
                        gone.insert(text);
                return gone;
            };
            for (; next < controls.size(); ++next) {
                const std::string& control = controls[next];
                SCOPED_TRACE(control);
                // A choice from a button's menu (a provider's preset) writes what it names into the fields,
                // as typing over them does; what destroys data (a row's Remove) takes the row's text with it.
                QObject* pressing = presser->controlOn(page, control);
                if (pressing && InterfaceWalk::destroysData(*pressing))
                    continue;
                const bool writes = qobject_cast<QAction*>(pressing) != nullptr;
                if (!pressAndSettle(control))
                    continue; // the start shows it otherwise now: pressed in the next one
                ++pressed;
                std::set<std::string> gone = taken();
                // Text that a press put into the library (its Save, an Add) is in no editor to switch any
                // more: what follows is pressed in a new start, as is what follows a press that took text.
                if (gone.empty() && held() == heldAtFirst)
                    continue;
                ++next;
                if (gone.empty() || writes)
                    break;
                const std::optional<std::vector<std::string>> warned = quitWithControlQ(pageShown());
                ASSERT_TRUE(warned.has_value())
                    << "the quit lost what " << control << " took from the fields";
                EXPECT_TRUE(warnsOf(*warned, pageName, pageShown()));
                for (const std::string& again : presser->pressableOn(page)) {
                    pressAndSettle(again);
                    std::erase_if(gone, [&](const std::string& text) { return !taken().contains(text); });
                    if (gone.empty())
                        break;
                }
                for (const std::string& text : gone)
                    ADD_FAILURE() << control << " took \"" << text << "\" from the fields of " << pageName
                                  << ", and no press of the page shows it again";
                switching.insert(control);
                break;
            }
        }
    }
    std::cout << pressed << " presses on pages typed in; " << switching.size()
              << " of them switched what an editor shows.\n";
    EXPECT_FALSE(switching.empty()) << "no editor switched: the pages have no such editor any more";

    for (const Place& place : places) {
        SCOPED_TRACE("on a library that could not be opened: " + place.name + " \u203A " + place.field +
                     (place.way.empty() ? "" : " (" + InterfaceWalk::shown(place.way) + ")"));
        ASSERT_NO_FATAL_FAILURE(startWithOneOfEach(++run, true));
        const QPointer<QWidget> holder =
            place.way.empty() ? &visit(place.page) : InterfaceWalk(*application, {}).reach(place.way);
        ASSERT_NE(holder, nullptr);
        const QPointer<QWidget> field = fieldNamed(*holder, place.field);
        ASSERT_NE(field, nullptr);
        typeInto(*field);
        const std::string typed = shownText(*field);
        const std::string stored = storedForm(*field);
        const std::optional<std::vector<std::string>> warned = quitWithControlQ(*field);
        ASSERT_TRUE(warned.has_value());
        EXPECT_TRUE(warnsOf(*warned, place.name, *holder));
        const std::optional<std::string> keeping = keepingButton(*warned, place.name);
        QAbstractButton* button = keeping && field ? nearestButton(*field, *keeping) : nullptr;
        if (!button)
            continue; // nothing keeps it: warned of as in any run
        button->click();
        finishSaves();
        settlePosted();
        QWidget& shown = *application->window().pageWidget();
        const std::optional<std::vector<std::string>> after = quitWithControlQ(shown);
        ASSERT_TRUE(after.has_value()) << *keeping << " lost what was typed without a word";
        if (holder && holder->isVisible() && keepingButton(*after, place.name))
            continue; // refused (a rule of the field's), and warned of still
        ASSERT_TRUE(store().unsavedLibrary().has_value());
        if (holds(*store().unsavedLibrary(), stored)) {
            ADD_FAILURE() << "the warning named " << *keeping
                          << " as keeping what was typed, which put it among the changes this run can never "
                             "save";
            continue;
        }
        // Kept where this run can save (a key, in the keyring): the next start shows it.
        restart();
        store().setLibraryProblem(std::nullopt);
        const QPointer<QWidget> again =
            place.way.empty() ? &visit(place.page) : InterfaceWalk(*application, {}).reach(place.way);
        ASSERT_NE(again, nullptr);
        QWidget* shownAgain = fieldNamed(*again, place.field);
        ASSERT_NE(shownAgain, nullptr);
        EXPECT_EQ(shownText(*shownAgain), typed) << *keeping << " lost what was typed";
    }
}

// Text typed on a page and kept only by that page's own Save (or by nothing, in the Accuracy lab) stays while
// the user goes to another page and back, and a quit asked for meanwhile, on the page or from another one,
// warns first, naming the page and its Save; once that Save has kept it (or the text is gone), the quit goes
// ahead without a word.
TEST_F(QuitControllerTest, TextTypedOnAPageOutlivesItAndTheQuitNamesThePage) {
    struct Case {
        const char* typedIn;
        SidebarPage page;
        const char* save; // the page's own Save, as the warning names it; empty: nothing keeps the text
        std::function<void(LibraryState&)> saved;
        std::function<void(QWidget& page)> open;      // what the user does on the page before typing
        std::function<QWidget&(QWidget& page)> field; // a line or a text field
        std::function<void(QWidget& page)> keep;      // after which nothing typed is left unsaved
    } cases[] = {
        {"a workflow's name", SidebarPage::workflows, "Save workflow",
         [](LibraryState& library) {
             VoiceWorkflow mail;
             mail.name = "Mail";
             mail.phrase = "open mail";
             mail.actions.emplace_back().value = "https://mail.example/inbox";
             library.workflows = {mail};
         },
         [](QWidget& page) { as<WorkflowsView>(page).rows().at(0)->editButton()->click(); },
         [](QWidget& page) -> QWidget& { return *as<WorkflowsView>(page).nameField(); },
         [](QWidget& page) { as<WorkflowsView>(page).saveButton()->click(); }},
        {"the shared workflow JSON", SidebarPage::workflows, "Import as disabled workflow",
         [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<WorkflowsView>(page).sharingEditor(); },
         [](QWidget& page) {
             VoiceWorkflow shared;
             shared.name = "Calendar";
             shared.phrase = "open calendar";
             shared.actions.emplace_back().value = "https://calendar.example/week";
             as<WorkflowsView>(page).sharingEditor()->setPlainText(
                 platform::qtText(WorkflowSharing::exported(shared)));
             as<WorkflowsView>(page).importButton()->click();
         }},
        {"a snippet's trigger", SidebarPage::snippets, "Save snippet",
         [](LibraryState& library) {
             library.snippets = {{platform::Uuid::random(), "sign off", "Best"}};
         },
         [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<SnippetsView>(page).cards().at(0)->triggerField(); },
         [](QWidget& page) { as<SnippetsView>(page).cards().at(0)->saveButton()->click(); }},
        {"a mode's name", SidebarPage::modes, "Save mode", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<ModesView>(page).cards().at(0)->nameField(); },
         [](QWidget& page) { as<ModesView>(page).cards().at(0)->saveButton()->click(); }},
        {"the default language code", SidebarPage::configuration, "Save settings", [](LibraryState&) {},
         [](QWidget&) {},
         [](QWidget& page) -> QWidget& {
             return *as<ConfigurationView>(page).recordingOutput()->languageField();
         },
         [](QWidget& page) { as<ConfigurationView>(page).saveButton()->click(); }},
        {"the language model", SidebarPage::models, "Save providers", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<ModelsView>(page).rewriteModel(); },
         [](QWidget& page) { as<ModelsView>(page).saveButton()->click(); }},
        {"the language API key", SidebarPage::models, "Save providers", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<ModelsView>(page).rewriteKey(); },
         [](QWidget& page) { as<ModelsView>(page).saveButton()->click(); }},
        {"a connection's new key", SidebarPage::models, "Save connection",
         [](LibraryState& library) {
             library.connections = {
                 {platform::Uuid::random(), "Whisper API", "speech", "https://api.example.com/v1", "w"}};
         },
         [](QWidget&) {},
         [](QWidget& page) -> QWidget& {
             return *as<ModelsView>(page).providerConnections()->editors().at(0)->keyField();
         },
         [](QWidget& page) {
             as<ModelsView>(page).providerConnections()->editors().at(0)->saveButton()->click();
         }},
        {"the phrase of a vocabulary entry not added yet", SidebarPage::vocabulary, "Add",
         [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<VocabularyView>(page).phraseField(); },
         [](QWidget& page) { as<VocabularyView>(page).addButton()->click(); }},
        {"the replacement of a vocabulary entry not added yet", SidebarPage::vocabulary, "Add",
         [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<VocabularyView>(page).replacementField(); },
         [](QWidget& page) {
             as<VocabularyView>(page).phraseField()->setText(QStringLiteral("Helm"));
             as<VocabularyView>(page).addButton()->click();
         }},
        {"the Accuracy lab's reference", SidebarPage::accuracy, "", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<AccuracyView>(page).referenceEditor(); },
         [](QWidget& page) { as<AccuracyView>(page).referenceEditor()->clear(); }},
        {"the Accuracy lab's model transcript", SidebarPage::accuracy, "", [](LibraryState&) {},
         [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<AccuracyView>(page).hypothesisEditor(); },
         [](QWidget& page) { as<AccuracyView>(page).hypothesisEditor()->clear(); }},
    };
    for (const Case& c : cases) {
        const std::string page(platform::toString(c.page));
        const std::string expected =
            *c.save ? "What you typed in " + page + " is not saved yet; " + c.save +
                          " keeps it. If you quit now, it is lost."
                    : "What you typed in " + page +
                          " is kept only while Lumaret runs. If you quit now, it is lost.";
        SCOPED_TRACE(c.typedIn);
        application.reset();
        doubles = std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
        quits = 0;
        start();
        store().updateLibrary(c.saved);
        saveNow();
        finishSaves();
        const auto shown = [&]() -> QWidget& {
            store().setPage(c.page);
            settle();
            return *application->window().pageWidget();
        };
        QAction& quit = *application->window().quitAction();
        // Asks to quit; the warning it shows, cancelled, or none.
        const auto warned = [&]() -> std::optional<std::string> {
            quit.trigger();
            settle();
            QMessageBox* warning = quitWarning();
            if (!warning)
                return std::nullopt;
            const std::string text = warning->informativeText().toStdString();
            warning->button(QMessageBox::Cancel)->click();
            settle();
            EXPECT_FALSE(store().isTerminating());
            return text;
        };
        c.open(shown());
        QWidget& field = c.field(shown());
        const std::string typed = textOf(field) + "zq";
        if (auto* line = qobject_cast<QLineEdit*>(&field))
            typeAtEnd(*line, "zq");
        else
            typeAtEnd(dynamic_cast<QPlainTextEdit&>(field), "zq");
        ASSERT_EQ(textOf(field), typed);
        EXPECT_EQ(warned(), expected) << "the quit on the page warns";

        store().setPage(SidebarPage::home);
        settle();
        EXPECT_EQ(textOf(c.field(shown())), typed) << "coming back shows what was typed";
        store().setPage(SidebarPage::home);
        settle();
        EXPECT_EQ(warned(), expected) << "the quit from another page warns";

        c.keep(shown());
        finishSaves();
        quit.trigger();
        settle();
        EXPECT_EQ(quitWarning(), nullptr) << "nothing typed is left unsaved";
        EXPECT_TRUE(settleUntil([&] { return quits == 1; }));
    }
}

// The warning names where typed text waits and what keeps it: text the Workflows editor set aside waits for
// the press that shows it again, and in a run whose library could not be opened nothing keeps what a Save
// would put into the library (a key goes into the keyring all the same).
TEST_F(QuitControllerTest, TheQuitNamesWhereTypedTextWaitsAndWhatKeepsIt) {
    const auto workflows = [this](std::vector<std::string> presses) {
        return [this, presses](QWidget& page) {
            auto& view = as<WorkflowsView>(page);
            for (const std::string& press : presses) {
                if (press == "Type")
                    typeAtEnd(*view.nameField(), "zq");
                else if (press == "New")
                    view.newButton()->click();
                else if (press == "Save workflow")
                    view.saveButton()->click();
                else
                    view.rows().at(press == "Edit Mail" ? 0 : 1)->editButton()->click();
                settle();
                finishSaves();
            }
        };
    };
    const std::string waitsUnderMail =
        "What you typed in Workflows is not saved yet; Edit on \u201CMail\u201D "
        "shows it again, and Save workflow then keeps it. If you quit now, it is "
        "lost.";
    const std::string keptWhileItRuns = " is kept only while Lumaret runs. If you quit now, it is lost.";
    const struct Case {
        const char* typed;
        bool refused; // the library could not be opened at the start
        SidebarPage page;
        std::function<void(QWidget& page)> type;
        std::vector<std::string> warned; // of what was typed on the page
    } cases[] = {
        {"set aside by another workflow's Edit",
         false,
         SidebarPage::workflows,
         workflows({"Type", "Edit News"}),
         {waitsUnderMail}},
        {"set aside, and the workflow shown saved",
         false,
         SidebarPage::workflows,
         workflows({"Type", "Edit News", "Save workflow"}),
         {waitsUnderMail}},
        {"set aside, and the workflow shown typed in",
         false,
         SidebarPage::workflows,
         workflows({"Type", "Edit News", "Type"}),
         {"What you typed in Workflows is not saved yet; Save workflow keeps it. If you quit now, it is "
          "lost.",
          waitsUnderMail}},
        {"a workflow being made, set aside",
         false,
         SidebarPage::workflows,
         workflows({"New", "Type", "Edit Mail"}),
         {"What you typed in Workflows is not saved yet; New shows it again, and Save workflow then keeps "
          "it. "
          "If you quit now, it is lost."}},
        {"a workflow shown",
         true,
         SidebarPage::workflows,
         workflows({"Type"}),
         {"What you typed in Workflows" + keptWhileItRuns}},
        {"set aside by another workflow's Edit",
         true,
         SidebarPage::workflows,
         workflows({"Type", "Edit News"}),
         {"What you typed in Workflows is kept only while Lumaret runs; Edit on \u201CMail\u201D shows it "
          "again. "
          "If you quit now, it is lost."}},
        {"a snippet's trigger",
         true,
         SidebarPage::snippets,
         [this](QWidget& page) { typeAtEnd(*as<SnippetsView>(page).cards().at(0)->triggerField(), "zq"); },
         {"What you typed in Snippets" + keptWhileItRuns}},
        {"the default language code",
         true,
         SidebarPage::configuration,
         [this](QWidget& page) {
             typeAtEnd(*as<ConfigurationView>(page).recordingOutput()->languageField(), "zq");
         },
         {"What you typed in Configuration" + keptWhileItRuns}},
        {"the language model and its API key",
         true,
         SidebarPage::models,
         [this](QWidget& page) {
             typeAtEnd(*as<ModelsView>(page).rewriteKey(), "zq");
             typeAtEnd(*as<ModelsView>(page).rewriteModel(), "zq");
         },
         {"What you typed in Models library" + keptWhileItRuns}},
        {"the language API key",
         true,
         SidebarPage::models,
         [this](QWidget& page) { typeAtEnd(*as<ModelsView>(page).rewriteKey(), "zq"); },
         {"What you typed in Models library is not saved yet; Save providers keeps it. If you quit now, it "
          "is "
          "lost."}},
        {"a connection's new key",
         false,
         SidebarPage::models,
         [this](QWidget& page) {
             typeAtEnd(*as<ModelsView>(page).providerConnections()->editors().at(0)->keyField(), "zq");
         },
         {"What you typed in Models library is not saved yet; Save connection keeps it. If you quit now, it "
          "is "
          "lost."}},
        {"a connection's new key",
         true,
         SidebarPage::models,
         [this](QWidget& page) {
             typeAtEnd(*as<ModelsView>(page).providerConnections()->editors().at(0)->keyField(), "zq");
         },
         {"What you typed in Models library" + keptWhileItRuns}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.refused ? ", on a library that could not be opened" : ""));
        ASSERT_NO_FATAL_FAILURE(startWithOneOfEach(++run, c.refused));
        QWidget& page = visit(c.page);
        c.type(page);
        // A run that could not save its start's changes warns of those too, on their pages.
        const std::vector<std::string> paragraphs =
            quitWithControlQ(*application->window().pageWidget()).value_or(std::vector<std::string>{});
        EXPECT_EQ(std::ranges::find(paragraphs, kNeverSaved) != paragraphs.end(), c.refused);
        const std::string typedOnThePage =
            "What you typed in " + std::string(platform::toString(c.page)) + " ";
        std::vector<std::string> warned;
        for (const std::string& paragraph : paragraphs)
            if (paragraph.starts_with(typedOnThePage))
                warned.push_back(paragraph);
        EXPECT_EQ(warned, c.warned);
    }
}

// The warning says what a quit would lose when the user answers it, not when it opened: changes the full disk
// refused that land while it is shown (the disk has room again and the retry writes them) leave it, and once
// nothing would be lost the quit asked for goes ahead.
TEST_F(QuitControllerTest, TheWarningFollowsWhatLandsWhileItIsShown) {
    testing_support::SmallDisk disk(1024 * 1024);
    libraryFolder = disk / "Library";
    start();
    QAction& quit = *application->window().quitAction();
    const auto keptForTheRetry = [&](const char* language) {
        disk.fill();
        store().updateLibrary([&](LibraryState& library) { library.settings.language = language; });
        EXPECT_TRUE(store().saveLibrary());
        finishSaves();
        EXPECT_TRUE(store().unsavedLibrary().has_value());
    };
    const auto landed = [&] {
        disk.free();
        // The retry, within its interval.
        return settleUntil([&] { return !store().unsavedLibrary(); },
                           static_cast<int>(testing_support::kHangLimit.count()));
    };
    const std::string refused = "Your latest changes could not be saved because the library could not be "
                                "written. Lumaret keeps them and saves them as soon as it can; if you quit "
                                "now, they are lost.";
    const std::string typed =
        "What you typed in Accuracy lab is kept only while Lumaret runs. If you quit now, it is lost.";

    typeAtEnd(*show<AccuracyView>(SidebarPage::accuracy).referenceEditor(), "zq");
    keptForTheRetry("sv");
    quit.trigger();
    settle();
    QMessageBox* warning = quitWarning();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->informativeText().toStdString(), refused + "\n\n" + typed);
    ASSERT_TRUE(landed());
    settlePosted();
    EXPECT_EQ(application->window().statusText()->text(), QStringLiteral("Your changes are saved"));
    ASSERT_EQ(quitWarning(), warning) << "the typed text would still be lost";
    EXPECT_EQ(warning->informativeText().toStdString(), typed);
    warning->button(QMessageBox::Cancel)->click();
    settle();

    show<AccuracyView>(SidebarPage::accuracy).referenceEditor()->clear();
    keptForTheRetry("da");
    quit.trigger();
    settle();
    ASSERT_NE(quitWarning(), nullptr);
    EXPECT_EQ(quitWarning()->informativeText().toStdString(), refused);
    ASSERT_TRUE(landed());
    EXPECT_TRUE(settleUntil([&] { return quits == 1; })) << "nothing would be lost: the quit goes ahead";
    EXPECT_EQ(quitWarning(), nullptr);
    EXPECT_EQ(savedLibrary()->settings.language, "da");
    application.reset(); // before the disk goes
}

// An entry added from the keyboard while the library folder is gone (its disk unmounted, say) stays on the
// page, the status says it is not saved and why, and Ctrl+Q warns; once the folder is back, the retry writes
// it and Ctrl+Q quits at once.
TEST_F(QuitControllerTest, AnEntryTheLibraryFolderRefusesIsWarnedOfUntilTheRetryWritesIt) {
    start();
    application->showWindow();
    settle();
    auto& page = as<VocabularyView>(visit(SidebarPage::vocabulary));
    finishSaves();
    std::filesystem::rename(library(), dir / "Library.away");
    typeAtEnd(*page.phraseField(), "Lumaret");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(page.phraseField(), &enter);
    finishSaves();
    settlePosted();
    const auto added = [](const LibraryState& library) {
        return std::ranges::any_of(library.vocabulary,
                                   [](const VocabularyEntry& entry) { return entry.phrase == "Lumaret"; });
    };
    EXPECT_TRUE(added(store().library()));
    EXPECT_EQ(application->window().statusText()->text(),
              QStringLiteral("Changes not saved: the library could not be written"));
    EXPECT_EQ(quitWithControlQ(page),
              std::vector<std::string>{"Your latest changes could not be saved because the library could "
                                       "not be written. Lumaret keeps them and saves them as soon as it "
                                       "can; if you quit now, they are lost."});

    std::filesystem::rename(dir / "Library.away", library());
    // The retry, within its interval.
    ASSERT_TRUE(settleUntil([&] { return !store().unsavedLibrary(); },
                            static_cast<int>(testing_support::kHangLimit.count())));
    ASSERT_TRUE(savedLibrary().has_value());
    EXPECT_TRUE(added(*savedLibrary()));
    EXPECT_EQ(quitWithControlQ(page), std::nullopt);
    EXPECT_TRUE(settleUntil([&] { return quits == 1; }));
}

} // namespace
} // namespace vellorquin::ui
