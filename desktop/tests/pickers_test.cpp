// File pickers without a display: the start-up choice's rule, the request
// forms, the dialog a request shows, and the folders in a temporary home.
#include "window/pickers.h"

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using pickers::DialogChoice;

TEST(DialogChoice, SettingThenEnvironmentThenProbe) {
  struct Case {
    const char* name;
    std::optional<std::string> zent;
    // Tells only whether GTK_USE_PORTAL exists. Its value plays no part in the choice, so an
    // existing 0 counts as much as a 1.
    bool gtk_set;
    DialogChoice choice;
  };
  // The setting is compared exactly: "Portal" behaves like no setting at all, so the outcome then
  // depends on gtk_set, either leave or probe.
  const Case cases[] = {
      {"portal wins over an existing value", "portal", true, DialogChoice::use_portal},
      {"gtk leaves an existing value", "gtk", true, DialogChoice::leave},
      {"gtk without a value", "gtk", false, DialogChoice::leave},
      {"capital P counts as unset: existing value", "Portal", true, DialogChoice::leave},
      {"capital P counts as unset: probe", "Portal", false, DialogChoice::probe},
      {"unset, existing value", std::nullopt, true, DialogChoice::leave},
      {"unset, nothing", std::nullopt, false, DialogChoice::probe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pickers::dialog_choice({c.zent, c.gtk_set}), c.choice);
  }
}

TEST(PickReq, ObjectAndArrayForms) {
  // The unknown key "extra" is ignored here, whereas a surplus element in the array form is an
  // error.
  auto full = pickers::pick_req_from_json(nlohmann::json::parse(
      R"({"kind":"save","purpose":"attach","title":"Guardar","filterName":"iCalendar","extensions":["ics"],
          "multiple":true,"name":"a.ics","extra":1})"));
  ASSERT_TRUE(full) << full.error().full_text();
  EXPECT_EQ(full->kind, "save");
  EXPECT_EQ(full->filter_name, "iCalendar");
  EXPECT_EQ(full->extensions, std::vector<std::string>{"ics"});
  EXPECT_TRUE(full->multiple);
  EXPECT_EQ(full->name, "a.ics");

  // The array form goes by position. Three elements are enough; the remaining fields come out
  // empty, or false for multiple.
  auto short_array = pickers::pick_req_from_json(nlohmann::json::parse(R"(["open","documents","Abrir"])"));
  ASSERT_TRUE(short_array) << short_array.error().full_text();
  EXPECT_EQ(short_array->title, "Abrir");
  EXPECT_FALSE(short_array->filter_name);
  EXPECT_FALSE(short_array->extensions);
  EXPECT_FALSE(short_array->multiple);
  EXPECT_FALSE(short_array->name);
}

TEST(PickReq, MalformedRequestsFail) {
  struct Case {
    const char* name;
    const char* json;
    const char* error_part;
  };
  // The record has seven fields, so an array of eight is too long, and one of two lacks the title.
  // For objects the message names the field at fault, which is what the caller gets to see.
  const Case cases[] = {
      {"missing title", R"({"kind":"open","purpose":"x"})", "missing field `title`"},
      {"too short", R"(["open","x"])", "invalid length 2"},
      {"too long", R"(["open","x","t",null,null,false,null,1])", "invalid length 8"},
      {"wrong type", R"({"kind":1,"purpose":"x","title":"t"})", "`kind`"},
      {"extensions not texts", R"({"kind":"open","purpose":"x","title":"t","extensions":[1]})", "`extensions`"},
      {"not a record", R"("open")", "PickReq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = pickers::pick_req_from_json(nlohmann::json::parse(c.json));
    ASSERT_FALSE(req);
    EXPECT_NE(req.error().full_text().find(c.error_part), std::string::npos) << req.error().full_text();
  }
  // pick_req_arg looks for the request under the key `req` in the call's arguments, so an empty
  // object fails before any field of the request is examined.
  auto missing = pickers::pick_req_arg(nlohmann::json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().full_text().find("`req`"), std::string::npos);
}

// A home folder with user-dirs.dirs and a data folder, all temporary.
struct Home {
  TempDir dir;
  pickers::Places at;
  // Only the home folder is created. The user-dirs file and the state file do not exist until a
  // test writes them, so each test starts from the fallbacks.
  Home() {
    at.home = dir / "home";
    at.user_dirs = dir / "user-dirs.dirs";
    at.state_file = dir / "pickers.json";
    std::filesystem::create_directories(*at.home);
  }
  // Opening the stream truncates the file, so a second call replaces the earlier text instead of
  // adding to it.
  void user_dirs(const std::string& text) const { std::ofstream(at.user_dirs) << text; }
};

TEST(Folders, UserDirsAndTheirFallbacks) {
  Home h;
  // Without a user-dirs file, documents fall back to the home folder itself while pictures and
  // downloads get English-named subfolders. Those are returned although nobody created them;
  // start_dir is where existence counts.
  EXPECT_EQ(pickers::documents_dir(h.at), *h.at.home);
  EXPECT_EQ(pickers::pictures_dir(h.at), *h.at.home / "Pictures");
  EXPECT_EQ(pickers::download_dir(h.at), *h.at.home / "Downloads");
  h.user_dirs(
      "# written by xdg-user-dirs-update\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n"
      "XDG_PICTURES_DIR=\"/srv/Fotos \\\"x\\\"\"\n"
      "XDG_DOWNLOAD_DIR=\"relative/not/allowed\"\n");
  // $HOME is expanded, and the backslash-escaped quotes in the pictures entry become plain ones.
  // The relative download path is ignored, so that folder keeps its fallback.
  EXPECT_EQ(pickers::documents_dir(h.at), *h.at.home / "Documentos");
  EXPECT_EQ(pickers::pictures_dir(h.at), std::filesystem::path("/srv/Fotos \"x\""));
  EXPECT_EQ(pickers::download_dir(h.at), *h.at.home / "Downloads");
  // A copy, so that h keeps its home. With no home known, the current directory stands in.
  pickers::Places homeless = h.at;
  homeless.home.reset();
  EXPECT_EQ(pickers::home_dir(homeless), std::filesystem::path("."));
}

TEST(Folders, StartFolderByPurpose) {
  Home h;
  for (const char* sub : {"Documentos", "Imagenes", "Descargas"}) std::filesystem::create_directory(*h.at.home / sub);
  h.user_dirs(
      "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\nXDG_PICTURES_DIR=\"$HOME/Imagenes\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
  struct Case {
    const char* purpose;
    const char* sub;
  };
  // Purposes are matched exactly: "pictures" is not "picture" and lands in the downloads folder,
  // just as "export" does. "attach" uses the documents folder because nothing has been remembered
  // yet.
  const Case cases[] = {{"documents", "Documentos"}, {"picture", "Imagenes"}, {"pictures", "Descargas"},
                        {"export", "Descargas"},     {"attach", "Documentos"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purpose);
    EXPECT_EQ(pickers::start_dir(c.purpose, h.at), *h.at.home / c.sub);
  }
  std::filesystem::remove(*h.at.home / "Descargas");
  EXPECT_EQ(pickers::start_dir("export", h.at), *h.at.home);  // a folder that is not there
}

TEST(Folders, AttachRemembersTheLastFolderWhileItExists) {
  Home h;
  const auto f = h.dir / "F";
  std::filesystem::create_directory(f);
  // The remembered folder does not exist, so attach falls back to documents, which is the home
  // folder while there is no user-dirs file.
  std::ofstream(h.at.state_file) << R"({"last_attach_dir":"/nowhere","other":1})";
  EXPECT_EQ(pickers::start_dir("attach", h.at), *h.at.home);

  pickers::remember_dir(f / "minutes.pdf", h.at);
  // The state file is rewritten as a whole: the parent of the chosen file goes in, and the earlier
  // "other" key is gone.
  EXPECT_EQ(read_text(h.at.state_file), nlohmann::json({{"last_attach_dir", f.string()}}).dump());
  // Only the owner may read the file, even though it already existed with the default permissions
  // of the stream above.
  EXPECT_EQ(std::filesystem::status(h.at.state_file).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(pickers::start_dir("attach", h.at), f);

  pickers::remember_dir("minutes.pdf", h.at);  // no folder: nothing changes
  EXPECT_EQ(pickers::start_dir("attach", h.at), f);

  // Works because the folder is empty: remember_dir only took the path of minutes.pdf and never
  // created the file.
  std::filesystem::remove(f);
  EXPECT_EQ(pickers::start_dir("attach", h.at), *h.at.home);
  // Broken JSON, JSON that is not an object and a value that is not text all count as nothing
  // remembered, without an error for the caller.
  for (const char* bad : {"not json", "[1]", R"({"last_attach_dir":5})"}) {
    std::ofstream(h.at.state_file) << bad;
    EXPECT_EQ(pickers::start_dir("attach", h.at), *h.at.home) << bad;
  }
}

TEST(DialogRequest, FilterMultipleAndAction) {
  Home h;
  pickers::PickReq req{"open", "documents", "Importar", "iCalendar", std::vector<std::string>{"ics", "ical"}, true, {}};
  auto r = pickers::dialog_request(req, h.at);
  EXPECT_EQ(r.action, shell::FileDialogAction::open);
  EXPECT_EQ(r.title, "Importar");
  EXPECT_EQ(r.start_dir, h.at.home->string());
  ASSERT_TRUE(r.filter);
  EXPECT_EQ(r.filter->name, "iCalendar");
  // The extensions are doubled here, in lower then upper case, and carry no "*." yet.
  EXPECT_EQ(r.filter->extensions, (std::vector<std::string>{"ics", "ICS", "ical", "ICAL"}));
  EXPECT_TRUE(r.multiple);

  // req.multiple is still true in both passes; only the "open" kind lets it through.
  for (const char* kind : {"save", "folder"}) {
    req.kind = kind;
    EXPECT_FALSE(pickers::dialog_request(req, h.at).multiple) << kind;
  }
  // The loop left req.kind at "folder", which this check and those below rely on.
  EXPECT_EQ(pickers::dialog_request(req, h.at).action, shell::FileDialogAction::folder);
  // A filter needs both a name and at least one extension. First the list is empty while the name
  // is set, then the list is filled and the name removed; neither gives a filter.
  req.extensions = std::vector<std::string>{};
  EXPECT_FALSE(pickers::dialog_request(req, h.at).filter);
  req.extensions = std::vector<std::string>{"ics"};
  req.filter_name.reset();
  EXPECT_FALSE(pickers::dialog_request(req, h.at).filter);
}

}  // namespace
