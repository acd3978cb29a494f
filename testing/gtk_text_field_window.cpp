// A GTK 3 stand-in for another program with text fields, exposed on the accessibility bus: a window with a
// one-line entry "message" and a multi-line text view "notes". The entry has the focus at start, or the text
// view with --notes. It prints "ready 0x<window id>" once the window is shown and active, and answers
// commands on its standard input, one per line:
//   value              prints "value <text of the entry>"
//   notes              prints "notes <text of the text view>" (line breaks as "\n")
//   clear              empties both and prints "ok"
//   focus <which>      focuses "message" or "notes" and prints "ok"
//   refocus            moves the focus to the other field and back, which tells the accessibility bus again
//   what
//                      has the focus, and prints "ok"
// It ends when its standard input closes.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <iostream>
#include <string>

namespace {

struct Fields {
    GtkWidget* window = nullptr;
    GtkWidget* message = nullptr;
    GtkWidget* notes = nullptr;
    GtkWidget* first = nullptr;
    bool announced = false;
};

void say(const std::string& line) {
    std::cout << line << std::endl;
}

std::string notesText(GtkWidget* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string result;
    for (const char* c = text; *c != '\0'; ++c)
        result += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    g_free(text);
    return result;
}

// Focuses a field; an entry keeps its selection (grabbing the focus would select all of it).
void focus(GtkWidget* field) {
    if (GTK_IS_ENTRY(field))
        gtk_entry_grab_focus_without_selecting(GTK_ENTRY(field));
    else
        gtk_widget_grab_focus(field);
}

void answer(Fields& window, const std::string& line) {
    const std::string command = line.substr(0, line.find(' '));
    const std::string argument = line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "value") {
        say(std::string("value ") + gtk_entry_get_text(GTK_ENTRY(window.message)));
    } else if (command == "notes") {
        say("notes " + notesText(window.notes));
    } else if (command == "clear") {
        gtk_entry_set_text(GTK_ENTRY(window.message), "");
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(window.notes)), "", -1);
        say("ok");
    } else if (command == "focus") {
        focus(argument == "notes" ? window.notes : window.message);
        say("ok");
    } else if (command == "refocus") {
        GtkWidget* had = gtk_window_get_focus(GTK_WINDOW(window.window));
        focus(had == window.notes ? window.message : window.notes);
        if (had != nullptr)
            focus(had);
        say("ok");
    } else {
        say("unknown " + command);
    }
}

gboolean readCommands(GIOChannel* channel, GIOCondition, gpointer data) {
    gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    answer(*static_cast<Fields*>(data), text);
    return G_SOURCE_CONTINUE;
}

// The first line goes out once the window is active and its field has the focus, so that the accessibility
// bus has told it.
gboolean announceWhenActive(gpointer data) {
    auto& window = *static_cast<Fields*>(data);
    if (!gtk_window_is_active(GTK_WINDOW(window.window))) {
        gtk_window_present(GTK_WINDOW(window.window));
        return G_SOURCE_CONTINUE;
    }
    if (!window.announced) {
        window.announced = true;
        // Focus moves once more, now that the window is active: the move is what the accessibility bus tells.
        gtk_widget_grab_focus(window.first == window.message ? window.notes : window.message);
        gtk_widget_grab_focus(window.first);
        char id[32];
        g_snprintf(id, sizeof id, "0x%lx",
                   static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(window.window))));
        say(std::string("ready ") + id);
    }
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    bool notesFirst = false;
    for (int i = 1; i < argc; ++i)
        notesFirst = notesFirst || std::string(argv[i]) == "--notes";

    Fields window;
    window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window.window), "GTK text fields");
    gtk_window_set_default_size(GTK_WINDOW(window.window), 420, 260);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    window.message = gtk_entry_new();
    gtk_widget_set_name(window.message, "message");
    gtk_entry_set_placeholder_text(GTK_ENTRY(window.message), "Write a message");
    window.notes = gtk_text_view_new();
    gtk_widget_set_name(window.notes, "notes");
    gtk_widget_set_vexpand(window.notes, TRUE);
    gtk_box_pack_start(GTK_BOX(box), window.message, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), window.notes, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window.window), box);
    window.first = notesFirst ? window.notes : window.message;
    g_signal_connect(window.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window.window);
    gtk_widget_grab_focus(window.first);
    gtk_window_present(GTK_WINDOW(window.window));
    g_timeout_add(20, announceWhenActive, &window);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readCommands, &window);
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
