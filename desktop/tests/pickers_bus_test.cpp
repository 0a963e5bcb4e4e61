// File pickers for real: the start-up choice of a fresh process against
// our fake desktop portal on a private session bus, and GTK's own file
// chooser under Xvfb.
#include "window/pickers.h"

#include <gtk/gtk.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop_test_support.h"
#include "private_bus.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace {

// Each row runs the probe program in a process of its own, because the choice reads and changes
// the process environment and would otherwise leak into the next row.
TEST(FileDialogChoice, FromSettingEnvironmentOrPortalProbe) {
  PrivateBus bus;
  struct Case {
    const char* name;
    std::vector<std::string> env;  // for env(1): NAME=value, or -u NAME
    const char* portal;            // "none", "u32" or "string"
    // Passed on to the fake portal. At 2000 ms the portal is asked, so probed is true, yet the
    // variable stays unset because the answer is too late to count.
    int delay_ms;
    const char* gtk_use_portal;    // afterwards
    bool probed;
  };
  // The setting "gtk" leaves GTK_USE_PORTAL as it is instead of clearing it: a 1 that was there
  // survives, and without one the result is "(unset)". The setting "portal" writes 1 even over an
  // existing 0. Only rows without a recognised setting and without an existing value reach the
  // probe.
  const Case cases[] = {
      {"portal answers a version", {}, "u32", 0, "1", true},
      {"portal answers after two seconds", {}, "u32", 2000, "(unset)", true},
      {"portal answers a text", {}, "string", 0, "(unset)", true},
      {"no portal", {}, "none", 0, "(unset)", false},
      {"setting portal replaces 0", {"ZENT_FILE_DIALOG=portal", "GTK_USE_PORTAL=0"}, "u32", 0, "1", false},
      {"setting gtk keeps 1", {"ZENT_FILE_DIALOG=gtk", "GTK_USE_PORTAL=1"}, "u32", 0, "1", false},
      {"setting gtk alone", {"ZENT_FILE_DIALOG=gtk"}, "u32", 0, "(unset)", false},
      {"capital P is unset: probe", {"ZENT_FILE_DIALOG=Portal"}, "u32", 0, "1", true},
      {"existing value stays", {"GTK_USE_PORTAL=0"}, "u32", 0, "0", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One call log per row, so that a non-empty file can only mean that this row's portal was
    // asked.
    const auto calls = bus.dir() / fmt::format("portal-{}.calls", n++);
    // Scoped to one iteration: the "no portal" row follows rows that started one and needs the
    // name free again.
    ChildProcess portal;
    if (std::string(c.portal) != "none") {
      portal = ChildProcess({"/usr/bin/python3", ZC_DESKTOP_TEST_DIR "/fake_portal.py", calls.string(), c.portal,
                             std::to_string(c.delay_ms)},
                            bus.service_env());
      ASSERT_TRUE(bus.wait_for_name("org.freedesktop.portal.Desktop"));
    }
    // Both variables inherited from the test's own environment are removed first, then the row's
    // assignments follow. env(1) wants its options before the assignments, so this order matters.
    std::vector<std::string> argv{"env", "-u", "GTK_USE_PORTAL", "-u", "ZENT_FILE_DIALOG"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.push_back(ZC_PICKERS_PROBE_APP);
    const auto run = run_process(argv);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, std::string(c.gtk_use_portal) + "\n");
    // The "no portal" row starts nothing that could write the log, and its missing file has to
    // read as empty text.
    EXPECT_EQ(!read_text(calls).empty(), c.probed);
  }
}

// The toolkit's own dialog, as GTK shows it without the portal.
GtkFileChooser* open_chooser() {
  // GTK hands over the list but not the windows in it, so only the list is freed and the returned
  // chooser is borrowed. With several visible choosers the last one in the list wins.
  GList* all = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER(w->data);
  g_list_free(all);
  return found;
}

// GTK 3 has no getter for a filter's patterns, so they are read from its serialised form.
std::vector<std::string> patterns(GtkFileFilter* filter) {
  GVariant* v = gtk_file_filter_to_gvariant(filter);  // (sa(us)): name, (kind, pattern)...
  std::vector<std::string> out;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  // The & in the format borrows the string from the variant instead of copying it. Patterns are
  // read the same way below, so each must be copied into the result before the variant is
  // released.
  g_variant_get(v, "(&sa(us))", &name, &iter);
  guint32 kind = 0;
  const gchar* pattern = nullptr;
  while (g_variant_iter_next(iter, "(u&s)", &kind, &pattern)) out.emplace_back(pattern);
  g_variant_iter_free(iter);
  g_variant_unref(v);
  return out;
}

// Members are built in order: the X server is up before SetUp starts GTK, and docs needs dir to
// exist already.
struct Chooser : ::testing::Test {
  Xvfb x;
  TempDir dir;
  pickers::Places at;
  std::filesystem::path docs = dir / "home" / "Documentos";

  void SetUp() override {
    ::unsetenv("GTK_USE_PORTAL");  // before GTK starts: the toolkit's own dialog
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::filesystem::create_directories(docs);
    std::ofstream(docs / "a.ics") << "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    at.home = dir / "home";
    at.user_dirs = dir / "user-dirs.dirs";
    at.state_file = dir / "pickers.json";
    // $HOME here resolves to at.home, not to the real home, so the documents folder becomes the
    // docs directory created above.
    std::ofstream(at.user_dirs) << "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n";
  }
};

TEST_F(Chooser, ShowsTheRequestAndCancelGivesNothing) {
  const pickers::PickReq req{"open", "attach", "Importar", "iCalendar", std::vector<std::string>{"ics", "ical"}, true, {}};
  // Empty optional means no answer yet; an empty list means the user cancelled. pick() returns
  // before the answer, which arrives while loop_until runs the main loop, so this variable must
  // outlive the dialog.
  std::optional<std::vector<std::string>> answer;
  pickers::pick(nullptr, req, [&](std::vector<std::string> paths) { answer = std::move(paths); }, at);
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(loop_until([&] { return (chooser = open_chooser()) != nullptr; }));

  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Importar");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  auto* filter = GTK_FILE_FILTER(filters->data);
  // The list is ours but the filter belongs to the chooser, so it stays usable after this as long
  // as the chooser lives.
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "iCalendar");
  // Each extension is offered in lower and upper case, because the glob patterns are
  // case-sensitive: A.ICS would not match *.ics.
  EXPECT_EQ(patterns(filter), (std::vector<std::string>{"*.ics", "*.ICS", "*.ical", "*.ICAL"}));
  // The chooser names its folder once it has loaded it.
  std::string folder;
  ASSERT_TRUE(loop_until([&] {
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    if (current) folder = current;
    g_free(current);
    return !folder.empty();
  }));
  EXPECT_EQ(std::filesystem::path(folder), docs);  // attach, nothing remembered: the documents folder

  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(loop_until([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->empty());
  // Cancelling must not record a folder, not even the one that was on show.
  EXPECT_FALSE(std::filesystem::exists(at.state_file));
}

TEST_F(Chooser, AcceptedAttachRemembersItsFolder) {
  const pickers::PickReq req{"open", "attach", "Adjuntar", {}, {}, false, {}};
  std::optional<std::vector<std::string>> answer;
  pickers::pick(nullptr, req, [&](std::vector<std::string> paths) { answer = std::move(paths); }, at);
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(loop_until([&] { return (chooser = open_chooser()) != nullptr; }));
  EXPECT_EQ(gtk_file_chooser_list_filters(chooser), nullptr);
  const std::string file = (docs / "a.ics").string();
  // The chooser loads its folder asynchronously and may not take a selection yet, so the file is
  // selected again on each pass until the chooser reports it back.
  ASSERT_TRUE(loop_until([&] {
    gtk_file_chooser_select_filename(chooser, file.c_str());
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    const bool there = chosen && file == chosen;
    g_free(chosen);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(loop_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::vector<std::string>{file});
  EXPECT_EQ(pickers::start_dir("attach", at), docs);
  // The folder is stored, not the file, and a fresh state file holds this one key.
  EXPECT_EQ(read_text(at.state_file), nlohmann::json({{"last_attach_dir", docs.string()}}).dump());
}

}  // namespace
