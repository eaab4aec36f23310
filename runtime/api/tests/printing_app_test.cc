// Printing in a real application: a page's PDF document read back with qpdf and poppler, a job
// sent to an IPP printer (ippeveprinter, announced through a private avahi-daemon on a private
// bus, on the loopback interface only) and the printer list without a print server.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/api/tests/ready_child.h"
#include "runtime/browser/printing/tests/test_printer.h"

namespace runtime {
namespace {

constexpr char kPrintingMain[] = R"JS(
const { app, PageWindow, printing } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const w = new PageWindow({ width: 400, height: 300, show: false, pagePreferences: { pageBackgroundColor: '#336699' } });
  const page = w.page;
  const loaded = new Promise((resolve) => page.once('main-frame-ready', resolve));
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await loaded;
  const lines = [];
  const pdf = await page.printToPdf({});
  fs.writeFileSync(path.join(__dirname, 'page.pdf'), pdf);
  lines.push('pdf ' + Buffer.isBuffer(pdf));
  const settle = (promise) => promise.then(() => 'resolved', (e) => e.message);
  lines.push('scale ' + await settle(page.printToPdf({ scale: 5 })));
  lines.push('range ' + await settle(page.printToPdf({ pageRanges: '2' })));
  for (const args of [['x'], [{}, 5], [{ pageRanges: [{ from: 0, to: 2147483647 }] }]]) {
    try { page.print(...args); lines.push('printed'); } catch (e) { lines.push('threw ' + e.message); }
  }
  const outcome = (options) => new Promise((resolve) => page.print(options, (ok, reason) => resolve(ok + ' ' + reason)));
  lines.push('unknown ' + await outcome({ silent: true, deviceName: 'no-such-printer' }));
  if (process.env.TEST_PRINTER) lines.push('sent ' + await outcome({ silent: true, deviceName: process.env.TEST_PRINTER }));
  lines.push('list ' + JSON.stringify(await Promise.all([printing.getPrinterList(), printing.getPrinterList()])));
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

class PrintingAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  testing::AppOutcome Run(std::map<std::string, std::string> env, const char* main = kPrintingMain,
                          const char* index = "<p>page</p>") {
    const std::filesystem::path dir = AppDir();
    std::filesystem::create_directories(dir);
    const std::map<std::string, std::string> files = {
        {"package.json", R"({"main": "main.js"})"}, {"main.js", main}, {"index.html", index}};
    for (const auto& [name, text] : files) EXPECT_TRUE(base::WriteFile(base::FilePath((dir / name).string()), text));
    env["BRONTILE_WINDOW_STATE"] = temp_.GetPath().value() + "/windows.json";
    // Nothing listens on port 1: there is no print server.
    env["CUPS_SERVER"] = "127.0.0.1:1";
    return testing::RunApplication(dir.string(), temp_.GetPath(), env);
  }
  std::filesystem::path AppDir() const { return temp_.GetPath().value() / std::filesystem::path("app"); }

  // The page rendered at 96 per inch (the surface's own density), as PPM bytes.
  std::string Render(const std::string& pdf) {
    const std::string out = temp_.GetPath().value() + "/render";
    testing::CommandOutput("pdftoppm -r 96 -singlefile '" + pdf + "' '" + out + "'");
    std::string image;
    base::ReadFileToString(base::FilePath(out + ".ppm"), &image);
    return image;
  }

  void ExpectPageDocument(const std::string& pdf) {
    EXPECT_NE(testing::CommandOutput("qpdf --check '" + pdf + "' 2>&1").find("No syntax or stream encoding errors"),
              std::string::npos);
    const std::string info = testing::CommandOutput("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("612 x 792 pts (letter)"), std::string::npos) << info;
    const std::string image = Render(pdf);
    ASSERT_EQ(image.rfind("P6\n816 1056\n255\n", 0), 0u);
    const size_t header = image.find("255\n") + 4;
    const auto pixel = [&](int x, int y) { return image.substr(header + (size_t(y) * 816 + x) * 3, 3); };
    // Inside the 0.4-inch margins (38.4 pixels) the page's background (away from the paragraph's
    // text at its top left), outside it the paper.
    EXPECT_EQ(pixel(200, 60), std::string("\x33\x66\x99"));
    EXPECT_EQ(pixel(20, 20), std::string("\xff\xff\xff"));
  }

  base::ScopedTempDir temp_;
};

constexpr char kCommonReport[] =
    "report pdf true|scale Invalid print parameters: scale is outside [0.1 - 2] range|"
    "range Failed to generate PDF: Page range exceeds page count|threw Invalid print settings specified.|"
    "threw Invalid optional callback provided.|threw pageRanges: 'from' and 'to' must be below 2147483647|"
    "unknown false Invalid deviceName provided|";

TEST_F(PrintingAppTest, APageBecomesAPdfOfItsBackgroundAndThePrinterListIsEmptyWithoutAServer) {
  testing::AppOutcome run = Run({});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(std::string(kCommonReport) + "list [[],[]]"), std::string::npos) << run.out << run.err;
  ExpectPageDocument((AppDir() / "page.pdf").string());
}

TEST_F(PrintingAppTest, ASilentPrintSendsTheSameDocumentToThePrinter) {
  const std::string folder = temp_.GetPath().value();
  const std::string spool = folder + "/spool";
  testing::TestPrinter printer;
  const std::string why = printer.Start(folder, {"-k", "-f", "application/pdf"});
  if (why.starts_with("skip: ")) GTEST_SKIP() << why.substr(6);
  ASSERT_EQ(why, "");

  testing::AppOutcome run = Run({{"TEST_PRINTER", printer.uri()}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(std::string(kCommonReport) + "sent true |list [[],[]]"), std::string::npos)
      << run.out << run.err;
  std::vector<std::string> jobs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(spool))
    if (entry.path().extension() == ".pdf") jobs.push_back(entry.path().string());
  ASSERT_EQ(jobs.size(), 1u);
  ExpectPageDocument(jobs[0]);
  EXPECT_EQ(Render(jobs[0]), Render((AppDir() / "page.pdf").string()));
}

// A document taller than its view prints whole: laid out at the sheet's width with its print
// rules (a block only the screen shows is left out), over as many sheets as its height needs, a
// forced break starting the last sheet with the document's end.
constexpr char kTallDocumentMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
setTimeout(() => { console.log('timed out'); app.exit(3); }, 30000);
app.whenReady().then(async () => {
  const page = new PageWindow({ width: 400, height: 1000, show: false }).page;
  const loaded = new Promise((resolve) => page.once('main-frame-ready', resolve));
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await loaded;
  fs.writeFileSync(path.join(__dirname, 'tall.pdf'), await page.printToPdf({}));
  fs.writeFileSync(path.join(__dirname, 'ranged.pdf'), await page.printToPdf({ pageRanges: '5' }));
  console.log('done');
  app.exit(0);
});
)JS";

constexpr char kTallDocument[] =
    "<style>body { margin: 0 } div { height: 1000px } @media print { .screen-only { display: none } }</style>"
    "<div style='background: #00ff00'></div><div style='background: #0000ff'></div>"
    "<div style='background: #ffff00'></div><div class=screen-only style='height: 5000px'></div>"
    "<div style='break-before: page; height: 50px; background: #ff0000'></div>";

TEST_F(PrintingAppTest, ADocumentTallerThanItsViewPrintsWholeOverTheSheetsItNeeds) {
  testing::AppOutcome run = Run({}, kTallDocumentMain, kTallDocument);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("done\n"), std::string::npos) << run.out << run.err;
  const std::string pdf = (AppDir() / "tall.pdf").string();
  // Letter inside 0.4-inch margins is 979 CSS pixels high: 3000 pixels fill four sheets, and the
  // break before the last block starts a fifth.
  EXPECT_NE(testing::CommandOutput("pdfinfo '" + pdf + "'").find("Pages:           5\n"), std::string::npos);
  // A sheet as pixels at 96 per inch: the content area starts 38.4 pixels in.
  const auto pixel = [&](const std::string& file, int page, int x, int y) {
    const std::string out = temp_.GetPath().value() + "/sheet";
    testing::CommandOutput("pdftoppm -r 96 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                           " -singlefile '" + file + "' '" + out + "'");
    std::string image;
    base::ReadFileToString(base::FilePath(out + ".ppm"), &image);
    const size_t header = image.find("255\n") + 4;
    if (image.rfind("P6\n816 1056\n255\n", 0) != 0 || header + (size_t(y) * 816 + x) * 3 + 3 > image.size())
      return std::string("no sheet");
    return image.substr(header + (size_t(y) * 816 + x) * 3, 3);
  };
  const std::string green("\x00\xff\x00", 3), blue("\x00\x00\xff", 3), yellow("\xff\xff\x00", 3),
      red("\xff\x00\x00", 3), white("\xff\xff\xff", 3);
  // The content area spans the sheet's printable width, not the view's 400 pixels.
  EXPECT_EQ(pixel(pdf, 1, 700, 100), green);
  EXPECT_EQ(pixel(pdf, 2, 200, 100), blue);
  EXPECT_EQ(pixel(pdf, 4, 200, 60), yellow);
  EXPECT_EQ(pixel(pdf, 4, 200, 200), white);
  EXPECT_EQ(pixel(pdf, 5, 200, 60), red);
  EXPECT_EQ(pixel(pdf, 5, 200, 200), white);
  // A range picks the last sheet alone.
  const std::string ranged = (AppDir() / "ranged.pdf").string();
  EXPECT_NE(testing::CommandOutput("pdfinfo '" + ranged + "'").find("Pages:           1\n"), std::string::npos);
  EXPECT_EQ(pixel(ranged, 1, 200, 60), red);
}

// A page that prints itself, and the job the printer got: the page asks for the default printer's
// settings (the user's printer, named by its URI) and prints with what the browser answered.
constexpr char kWindowPrintMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
setTimeout(() => { console.log('timed out'); app.exit(3); }, 30000);
app.whenReady().then(async () => {
  const page = new PageWindow({ width: 400, height: 300, show: false }).page;
  const loaded = new Promise((resolve) => page.once('main-frame-ready', resolve));
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await loaded;
  console.log('events ' + await page.executeJavaScript(`(() => {
    const seen = [];
    for (const type of ['beforeprint', 'afterprint']) addEventListener(type, () => seen.push(type));
    const answer = print();
    return seen.join(' ') + ' ' + answer;
  })()`));
  const wait = () => (fs.existsSync(process.env.JOB_DONE) ? app.exit(0) : setTimeout(wait, 20));
  wait();
});
)JS";

TEST_F(PrintingAppTest, WindowPrintSendsThePageToTheDefaultPrinterWithItsSettings) {
  const std::string folder = temp_.GetPath().value();
  // The printer's defaults differ from a job's: two copies, both sides, in grey.
  const std::string attributes_file = testing::TestPrinter::WriteGreyDuplexAttributes(folder, 2, "two-sided-long-edge");
  // Each job's attributes and document, its attributes last.
  const std::string job = folder + "/job";
  std::ofstream(folder + "/take-job.sh") << "#!/bin/sh\nenv | grep '^IPP_' | sort > '" << job << ".tmp'\n"
                                         << "cp \"$1\" '" << job << ".pdf'\nmv '" << job << ".tmp' '" << job
                                         << ".env'\n";
  std::filesystem::permissions(folder + "/take-job.sh", std::filesystem::perms::owner_all);
  testing::TestPrinter printer;
  const std::string why = printer.Start(folder, {"-a", attributes_file, "-c", folder + "/take-job.sh"});
  if (why.starts_with("skip: ")) GTEST_SKIP() << why.substr(6);
  ASSERT_EQ(why, "");

  testing::AppOutcome run = Run({{"PRINTER", printer.uri()}, {"JOB_DONE", job + ".env"}}, kWindowPrintMain,
                                "<title>Printed page</title><p>page</p>");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("events beforeprint afterprint undefined\n"), std::string::npos) << run.out << run.err;
  std::string attributes;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(job + ".env"), &attributes));
  for (const char* line : {"IPP_COPIES=2\n", "IPP_SIDES=two-sided-long-edge\n", "IPP_PRINT_COLOR_MODE=monochrome\n",
                           "IPP_JOB_NAME=Printed page\n"})
    EXPECT_NE(attributes.find(line), std::string::npos) << line << attributes;
  EXPECT_NE(testing::CommandOutput("qpdf --check '" + job + ".pdf' 2>&1").find("No syntax or stream encoding errors"),
            std::string::npos);
  EXPECT_NE(testing::CommandOutput("pdfinfo '" + job + ".pdf'").find("Pages:           1\n"), std::string::npos);
}

// A page with a frame: the frame's document prints at the iframe's place, laid out for print (its
// print rule turns it red), and the sheet's words, the page's and the frame's, are text in the PDF.
constexpr char kFramedMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
setTimeout(() => { console.log('timed out'); app.exit(3); }, 30000);
app.whenReady().then(async () => {
  const page = new PageWindow({ width: 400, height: 300, show: false }).page;
  const loaded = new Promise((resolve) => page.once('main-frame-ready', resolve));
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await loaded;
  for (let i = 0; i < 200; ++i) {
    if (await page.executeJavaScript("!!f.contentDocument && f.contentDocument.readyState === 'complete'")) break;
    await new Promise((r) => setTimeout(r, 25));
  }
  fs.writeFileSync(path.join(__dirname, 'framed.pdf'), await page.printToPdf({}));
  console.log('done');
  app.exit(0);
});
)JS";

constexpr char kFramedDocument[] =
    "<style>body { margin: 0 } p { margin: 0; font: 16px sans-serif }"
    " iframe { position: absolute; left: 20px; top: 40px; width: 200px; height: 100px; border: 0 }</style>"
    "<p>Quartz harbour</p><iframe id=f srcdoc=\"<style>body { margin: 0; background: #0000ff; font: 16px sans-serif }"
    " @media print { body { background: #ff0000 } }</style><p style='margin: 0'>Zephyr meadow</p>\"></iframe>";

TEST_F(PrintingAppTest, AFramePrintsAtItsPlaceAndTheSheetsWordsAreText) {
  testing::AppOutcome run = Run({}, kFramedMain, kFramedDocument);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("done\n"), std::string::npos) << run.out << run.err;
  const std::string pdf = (AppDir() / "framed.pdf").string();
  const std::string image = Render(pdf);
  ASSERT_EQ(image.rfind("P6\n816 1056\n255\n", 0), 0u);
  const size_t header = image.find("255\n") + 4;
  const auto pixel = [&](int x, int y) { return image.substr(header + (size_t(y) * 816 + x) * 3, 3); };
  // The content area starts 38.4 pixels in: the frame's box from 58,78 to 258,178.
  EXPECT_EQ(pixel(158, 150), std::string("\xff\x00\x00", 3));
  EXPECT_EQ(pixel(250, 170), std::string("\xff\x00\x00", 3));
  EXPECT_EQ(pixel(300, 150), std::string("\xff\xff\xff", 3));
  EXPECT_EQ(pixel(158, 190), std::string("\xff\xff\xff", 3));
  const std::string text = testing::CommandOutput("pdftotext '" + pdf + "' -");
  EXPECT_NE(text.find("Quartz harbour"), std::string::npos) << text;
  EXPECT_NE(text.find("Zephyr meadow"), std::string::npos) << text;
}

}  // namespace
}  // namespace runtime
