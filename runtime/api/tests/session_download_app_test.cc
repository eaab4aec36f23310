// Where the downloads of a real application go: a save dialog (answered by the test dialog agent)
// proposes the default name in the last save folder or the session's download folder, with the
// file type's description from the shared MIME database; the application's own filters and paths
// stand, and a dismissed dialog cancels the download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/strings/string_util.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Five attachments, one after another; each listener says what its dialog is to answer (through
// the agent's "answer:" title) or where the file goes.
constexpr char kSaveDialogMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const fs = require('fs');
const path = require('path');
const dir = process.env.BRONTILE_TEST_DIR;
const chosen = path.join(dir, 'chosen');
fs.mkdirSync(chosen);
const out = [];
const answer = (reply) => ({ title: 'answer:' + JSON.stringify(reply) });
const steps = [
  ['report.pdf', (item) => item.setSaveDialogSettings(answer({ accepted: true, path: path.join(chosen, 'kept.pdf') }))],
  ['second.pdf', (item) => item.setSaveDialogSettings({
     ...answer({ accepted: true, path: path.join(chosen, 'second.pdf') }), filters: [{ name: 'Mine', extensions: ['mine'] }] })],
  ['third.txt', (item) => {
     out.push('before removal: ' + fs.readFileSync(path.join(chosen, 'kept.pdf')) + ', ' + fs.readFileSync(path.join(chosen, 'second.pdf')));
     fs.rmSync(chosen, { recursive: true });
     item.setSaveDialogSettings(answer({ accepted: false }));
   }],
  // Set after the listener, while the default name is being made: no dialog.
  ['late.bin', (item) => Promise.resolve().then(() => item.setTargetPath(path.join(dir, 'late.bin')))],
  ['direct.bin', (item) => item.setTargetPath(path.join(dir, 'direct.bin'))],
];
app.whenReady().then(() => {
  const session = sessionForPartition('');
  session.setDownloadFolder(path.join(dir, 'defaults'));
  session.protocolHandlers.handleSchemeWithBuffer('dl', (request, reply) => reply({
    mimeType: 'application/octet-stream',
    headers: { 'Content-Disposition': 'attachment; filename="' + request.url.split('/').pop() + '"' },
    data: Buffer.from('body of ' + request.url.split('/').pop()),
  }));
  const page = new PageWindow({ show: false }).page;
  let step = 0;
  session.on('download-item', (event, item) => {
    const [name, act] = steps[step];
    act(item);
    item.on('finished', (e, state) => {
      out.push(name + ': ' + state + ' ' + (item.getTargetPath() ? path.relative(dir, item.getTargetPath()) : '-'));
      if (++step < steps.length) return page.loadUrl('dl://host/' + steps[step][0]);
      console.log(out.join('\n'));
      app.exit(0);
    });
  });
  page.loadUrl('dl://host/' + steps[0][0]);
});
)JS";

// The untranslated comment of a type's definition, as python's XML reader sees it.
std::string MimeComment(const std::string& type) {
  return testing::CommandOutput(
      "python3 -c \"import xml.etree.ElementTree as E; "
      "ns = '{http://www.freedesktop.org/standards/shared-mime-info}'; "
      "root = E.parse('/usr/share/mime/" + type + ".xml').getroot(); "
      "print([c.text for c in root.findall(ns + 'comment') if not c.attrib][0], end='')\"");
}

TEST(SessionDownloadAppTest, SaveDialogsProposeAndTheirAnswersDecide) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::filesystem::path dir = temp.GetPath().value();
  std::filesystem::create_directories(dir / "home");
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("main.js"), kSaveDialogMain));
  const std::filesystem::path log = dir / "dialogs.log";
  const testing::AppOutcome outcome = testing::RunApplication(
      (dir / "main.js").string(), temp.GetPath(),
      {{"HOME", (dir / "home").string()},
       {"BRONTILE_TEST_DIR", dir.string()},
       {"BRONTILE_WINDOW_STATE", (dir / "windows.json").string()},
       {"BRONTILE_DIALOG_AGENT", BRONTILE_DIALOG_AGENT_SCRIPT},
       {"DIALOG_LOG", log.string()},
       {"DISPLAY", ""},
       {"WAYLAND_DISPLAY", ""}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "report.pdf: completed chosen/kept.pdf\n"
            "second.pdf: completed chosen/second.pdf\n"
            "before removal: body of report.pdf, body of second.pdf\n"
            "third.txt: cancelled -\n"
            "late.bin: completed late.bin\n"
            "direct.bin: completed direct.bin\n");
  // The cancelled one left nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "defaults"));
  EXPECT_EQ(testing::CommandOutput("cat '" + (dir / "late.bin").string() + "' '" + (dir / "direct.bin").string() + "'"),
            "body of late.binbody of direct.bin");

  // Three dialogs were shown, in order; the paths the application chose asked none.
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(log.string()), &text));
  std::vector<Json::Value> requests;
  for (std::string_view line : base::SplitStringView(text, '\n')) {
    if (line.empty()) continue;
    Json::Value request;
    ASSERT_TRUE(Json::Reader().parse(std::string(line), request)) << line;
    requests.push_back(request["options"]);
  }
  ASSERT_EQ(requests.size(), 3u) << text;
  auto types = [](const Json::Value& options) {
    std::string joined;
    for (const Json::Value& type : options["fileTypes"])
      joined += (joined.empty() ? "" : " | ") + type["name"].asString() + " " + type["pattern"].asString();
    return joined;
  };
  // The first starts in the session's download folder (made for it), with the type's description.
  const std::string defaults = (dir / "defaults").string();
  EXPECT_EQ(requests[0]["folder"].asString(), defaults);
  EXPECT_EQ(requests[0]["fileName"].asString(), "report.pdf");
  const std::string comment = MimeComment("application/pdf");
  ASSERT_FALSE(comment.empty());
  EXPECT_EQ(types(requests[0]), comment + " *.pdf | All Files *.*");
  // The second in the folder of the last save, with the application's filters.
  EXPECT_EQ(requests[1]["folder"].asString(), (dir / "chosen").string());
  EXPECT_EQ(types(requests[1]), "Mine *.mine");
  // The third: that folder is gone, so the download folder again.
  EXPECT_EQ(requests[2]["folder"].asString(), defaults);
  EXPECT_EQ(requests[2]["fileName"].asString(), "third.txt");
  EXPECT_EQ(types(requests[2]), MimeComment("text/plain") + " *.txt | All Files *.*");
}

}  // namespace
}  // namespace runtime
