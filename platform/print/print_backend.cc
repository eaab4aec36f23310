/*
 * Resolves libcups functions at run time and turns CUPS destinations, attributes and jobs into the
 * header's plain structs. Each method that needs the library tests Cups() for null before using
 * it; past that test, helpers and deleters call through the table unchecked. Calls about one
 * printer share a path: FindDest turns a name into a destination, Connect opens a connection and
 * fetches its capabilities, and attributes are then read or a job sent with all three. Only the
 * function table and the task runner outlive a call, so each call looks its printer up afresh.
 */
#include "platform/print/print_backend.h"

#include <cups/cups.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "base/task/thread_pool.h"

namespace platform {
namespace {

// libcups, loaded on first use (its dependencies stay out of processes that never print).
#define BRONTILE_CUPS_FUNCTIONS(X)                                                                       \
  X(cupsGetDestWithURI) X(cupsAddOption) X(cupsGetNamedDest) X(cupsFreeDests) X(cupsFreeDestInfo)        \
  X(httpClose) X(cupsConnectDest) X(cupsCopyDestInfo) X(cupsCheckDestSupported) X(cupsGetDests2)          \
  X(cupsLastError) X(cupsLastErrorString) X(cupsFindDestDefault) X(ippGetValueTag) X(ippGetResolution)   \
  X(cupsCreateDestJob) X(cupsFreeOptions) X(cupsStartDestDocument) X(cupsWriteRequestData)               \
  X(cupsFinishDestDocument) X(ippGetInteger) X(ippGetString)

// One pointer per name in the list above, typed from the declaration in cups.h, so calls through
// the table are type-checked like direct ones. The address inside decltype is not evaluated and
// creates no link dependency.
struct CupsApi {
#define BRONTILE_DECLARE_CUPS(name) decltype(&::name) name = nullptr;
  BRONTILE_CUPS_FUNCTIONS(BRONTILE_DECLARE_CUPS)
#undef BRONTILE_DECLARE_CUPS
};

// Null when libcups.so.2 (or one of its functions) is missing.
const CupsApi* Cups() {
  // The static runs the loader once, even with several threads arriving together. A failed load is
  // remembered as well: a library installed later is not noticed until the process restarts.
  static const CupsApi* api = [] {
    void* library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    // The lambda deduces its return type, so every return must have the type CupsApi*; a bare
    // nullptr would not compile beside the others.
    if (!library) return static_cast<CupsApi*>(nullptr);
    auto* loaded = new CupsApi();
    bool complete = true;
// The member name doubles as the symbol name through #name. One missing symbol turns `complete`
// false for good.
#define BRONTILE_LOAD_CUPS(name) \
  loaded->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  complete = complete && loaded->name;
    BRONTILE_CUPS_FUNCTIONS(BRONTILE_LOAD_CUPS)
#undef BRONTILE_LOAD_CUPS
    if (complete) return loaded;
    // A partly filled table is not handed out, because callers test the table and not its single
    // pointers.
    delete loaded;
    return static_cast<CupsApi*>(nullptr);
  }();
  return api;
}

// How long a printer named by its URI has to answer.
constexpr int kConnectTimeoutMilliseconds = 5000;

// cupsFreeDests needs the array's length, so the count travels with the pointer. A single
// destination is an array of one. unique_ptr does not run the deleter for null, so an empty result
// needs no special case.
struct DestsDeleter {
  int count;
  void operator()(cups_dest_t* dests) const { Cups()->cupsFreeDests(count, dests); }
};
using OwnedDests = std::unique_ptr<cups_dest_t, DestsDeleter>;

struct DinfoDeleter {
  void operator()(cups_dinfo_t* info) const { Cups()->cupsFreeDestInfo(info); }
};
struct HttpDeleter {
  void operator()(http_t* http) const { Cups()->httpClose(http); }
};

// The destination `name` names: the server's, or one made for a URI. Null when there is none.
OwnedDests FindDest(const std::string& name) {
  cups_dest_t* dest = nullptr;
  if (PrintBackend::IsPrinterUri(name)) {
    // This builds a destination locally and does not prove that a printer answers at the URI;
    // IsValidPrinter connects for that reason. With a null name CUPS derives one from the URI.
    dest = Cups()->cupsGetDestWithURI(nullptr, name.c_str());
    // Connections to a destination go to its printer-uri-supported.
    if (dest) dest->num_options = Cups()->cupsAddOption("printer-uri-supported", name.c_str(), dest->num_options, &dest->options);
  } else {
    // "office/draft" gives queue "office" and instance "draft". Without a slash, find returns
    // npos, substr takes the whole name, and the instance is passed as null.
    const size_t slash = name.find('/');
    const std::string queue = name.substr(0, slash);
    const std::string instance = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    // An empty name or one like "/draft" has no queue and ends here without asking the server.
    if (queue.empty()) return OwnedDests(nullptr, DestsDeleter{0});
    dest = Cups()->cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), instance.empty() ? nullptr : instance.c_str());
  }
  return OwnedDests(dest, DestsDeleter{dest ? 1 : 0});
}

// A connection to the destination's server (or printer) and what it says it supports.
struct DestConnection {
  // Declared before `info` because members are destroyed in reverse order: the capabilities are
  // freed first and the connection they came over is closed last.
  std::unique_ptr<http_t, HttpDeleter> http;
  std::unique_ptr<cups_dinfo_t, DinfoDeleter> info;
};

// True only when both members are set. After a false return `out` may still hold an open
// connection, which its owner closes. No cancel flag or callback is given, so the timeout bounds
// the connection attempt.
bool Connect(cups_dest_t* dest, DestConnection* out) {
  char resource[1024];
  out->http.reset(Cups()->cupsConnectDest(dest, CUPS_DEST_FLAGS_NONE, kConnectTimeoutMilliseconds, nullptr, resource,
                                  sizeof(resource), nullptr, nullptr));
  if (!out->http) return false;
  out->info.reset(Cups()->cupsCopyDestInfo(out->http.get(), dest));
  return out->info != nullptr;
}

// Maps negative values to 0: -3 gives 0, 600 stays 600.
int32_t AtLeastZero(int value) { return value < 1 ? 0 : value; }

// Adds `value` of `option` when the printer takes it.
int AddSupportedOption(const DestConnection& connection, cups_dest_t* dest, const char* option,
                       const std::string& value, int count, cups_option_t** options) {
  // An option the printer does not take is dropped without an error, and the job goes on without
  // it. The caller must keep the returned count, since it belongs with the array that
  // cupsAddOption may have reallocated through `options`.
  if (!Cups()->cupsCheckDestSupported(connection.http.get(), dest, connection.info.get(), option, value.c_str()))
    return count;
  return Cups()->cupsAddOption(option, value.c_str(), count, options);
}

}  // namespace

std::shared_ptr<base::SequencedTaskRunner> GetPrintTaskRunner() {
  // The shared_ptr lives on the heap and is not deleted, so no destructor releases the runner
  // during process exit.
  static std::shared_ptr<base::SequencedTaskRunner>* runner =
      new std::shared_ptr<base::SequencedTaskRunner>(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner());
  return *runner;
}

// Matches the exact lower-case schemes; other names are looked up as destinations of the server.
bool PrintBackend::IsPrinterUri(std::string_view name) {
  return name.starts_with("ipp://") || name.starts_with("ipps://");
}

PrintResult PrintBackend::EnumeratePrinters(std::vector<PrinterInfo>* out) {
  if (!Cups()) return PrintResult::kFailed;
  cups_dest_t* dests = nullptr;
  const int count = Cups()->cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // Takes ownership at once, so each return below frees the array; `dests` stays usable as a plain
  // view of it.
  OwnedDests owned(dests, DestsDeleter{count});
  if (count == 0) {
    // A count of zero comes back both for an empty list and for a failed request, and only the
    // last status tells them apart. Statuses up to IPP_STATUS_OK_EVENTS_COMPLETE are the
    // successful ones.
    const ipp_status_t status = Cups()->cupsLastError();
    // A server that answers with no printers is not a failure.
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE || status == IPP_STATUS_ERROR_NOT_FOUND ? PrintResult::kSuccess
                                                                                           : PrintResult::kFailed;
  }
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& dest = dests[i];
    PrinterInfo info;
    // The same "name/instance" form that FindDest splits again, so a listed name can be passed to
    // the other calls.
    info.name = dest.instance ? std::string(dest.name) + "/" + dest.instance : std::string(dest.name);
    for (int j = 0; j < dest.num_options; ++j) info.options[dest.options[j].name] = dest.options[j].value;
    // Looks up with find instead of operator[], which would add empty entries to the map handed to
    // the caller.
    const auto option = [&](const char* key) {
      const auto it = info.options.find(key);
      return it == info.options.end() ? std::string() : it->second;
    };
    info.display_name = option("printer-info").empty() ? info.name : option("printer-info");
    info.description = option("printer-make-and-model");
    // atoi of an empty string is 0, which is the "did not say" status when the option is absent.
    info.status = std::atoi(option("printer-state").c_str());
    info.is_default = dest.is_default != 0;
    out->push_back(std::move(info));
  }
  return PrintResult::kSuccess;
}

PrintResult PrintBackend::GetDefaultPrinterName(std::string* out) {
  if (!Cups()) return PrintResult::kFailed;
  // A null name asks CUPS for the default destination. The count of 1 does no harm when nothing is
  // found, since the deleter is skipped for null.
  OwnedDests dest(Cups()->cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr), DestsDeleter{1});
  if (dest) {
    *out = dest->instance ? std::string(dest->name) + "/" + dest->instance : std::string(dest->name);
    return PrintResult::kSuccess;
  }
  // The print server only knows its own destinations; a printer the user named by its URI is one
  // all the same.
  for (const char* variable : {"LPDEST", "PRINTER"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    if (!IsPrinterUri(value)) break;
    *out = value;
    return PrintResult::kSuccess;
  }
  return PrintResult::kFailed;
}

bool PrintBackend::IsValidPrinter(const std::string& name) {
  if (!Cups()) return false;
  OwnedDests dest = FindDest(name);
  if (!dest) return false;
  // A URI is a printer only when something answers there as one.
  if (!IsPrinterUri(name)) return true;
  DestConnection connection;
  return Connect(dest.get(), &connection);
}

PrinterResolution PrintBackend::GetPrinterResolution(const std::string& name) {
  if (!Cups()) return kFallbackPrinterResolution;
  OwnedDests dest = FindDest(name);
  DestConnection connection;
  if (!dest || !Connect(dest.get(), &connection)) return kFallbackPrinterResolution;
  ipp_attribute_t* attribute =
      Cups()->cupsFindDestDefault(connection.http.get(), dest.get(), connection.info.get(), "printer-resolution");
  // ippGetResolution is meaningful only for a resolution value, so the tag is checked before the
  // attribute is read.
  if (!attribute || Cups()->ippGetValueTag(attribute) != IPP_TAG_RESOLUTION) return kFallbackPrinterResolution;
  int vertical = 0;
  ipp_res_t units = IPP_RES_PER_INCH;
  int horizontal = Cups()->ippGetResolution(attribute, 0, &vertical, &units);
  // Dots per centimetre become dots per inch, rounded to the nearest: 118 * 2.54 + 0.5 = 300.22,
  // cut to 300.
  if (units == IPP_RES_PER_CM) {
    horizontal = static_cast<int>(horizontal * 2.54 + 0.5);
    vertical = static_cast<int>(vertical * 2.54 + 0.5);
  }
  return {AtLeastZero(horizontal), AtLeastZero(vertical)};
}

PrinterDefaults PrintBackend::GetPrinterDefaults(const std::string& name) {
  PrinterDefaults defaults;
  // Set before the library check so that the fallback resolution is filled in even without
  // libcups. It uses its own connection, closed before the one below is opened.
  defaults.resolution = GetPrinterResolution(name);
  if (!Cups()) return defaults;
  OwnedDests dest = FindDest(name);
  DestConnection connection;
  if (!dest || !Connect(dest.get(), &connection)) return defaults;
  const auto find = [&](const char* option) {
    return Cups()->cupsFindDestDefault(connection.http.get(), dest.get(), connection.info.get(), option);
  };
  // A value of 0 becomes 1 and 5000 becomes 999; an attribute that is not an integer leaves the
  // default of 1.
  if (ipp_attribute_t* copies = find(CUPS_COPIES); copies && Cups()->ippGetValueTag(copies) == IPP_TAG_INTEGER)
    defaults.copies = std::clamp(Cups()->ippGetInteger(copies, 0), 1, 999);
  if (ipp_attribute_t* mode = find(CUPS_PRINT_COLOR_MODE)) {
    // Any keyword other than the monochrome one counts as colour; without text the default of true
    // stays.
    const char* text = Cups()->ippGetString(mode, 0, nullptr);
    if (text) defaults.color = std::string_view(text) != CUPS_PRINT_COLOR_MODE_MONOCHROME;
  }
  if (ipp_attribute_t* sides = find(CUPS_SIDES)) {
    const char* text = Cups()->ippGetString(sides, 0, nullptr);
    // A string_view must not be built from a null pointer, so missing text becomes "" and ends up
    // as one-sided.
    const std::string_view value = text ? text : "";
    defaults.duplex = value == CUPS_SIDES_TWO_SIDED_PORTRAIT ? 1 : value == CUPS_SIDES_TWO_SIDED_LANDSCAPE ? 2 : 0;
  }
  return defaults;
}

bool PrintBackend::SubmitPdfJob(const PdfJob& job, std::string* error) {
  if (!Cups()) {
    *error = "Printing is unavailable: libcups.so.2 cannot be loaded";
    return false;
  }
  OwnedDests dest = FindDest(job.printer);
  if (!dest) {
    *error = "No such printer: " + job.printer;
    return false;
  }
  DestConnection connection;
  if (!Connect(dest.get(), &connection)) {
    *error = "The printer cannot be reached: " + job.printer;
    return false;
  }
  // The array and its count grow together through the calls below. Three collated copies add
  // copies=3 and the collated handling keyword, each only if the printer supports it.
  cups_option_t* options = nullptr;
  int count = 0;
  if (job.copies > 1) {
    count = AddSupportedOption(connection, dest.get(), CUPS_COPIES, std::to_string(job.copies), count, &options);
    count = AddSupportedOption(connection, dest.get(), "multiple-document-handling",
                               job.collate ? "separate-documents-collated-copies"
                                           : "separate-documents-uncollated-copies",
                               count, &options);
  }
  count = AddSupportedOption(connection, dest.get(), CUPS_PRINT_COLOR_MODE,
                             job.color ? CUPS_PRINT_COLOR_MODE_COLOR : CUPS_PRINT_COLOR_MODE_MONOCHROME, count,
                             &options);
  if (job.duplex != 0) {
    count = AddSupportedOption(connection, dest.get(), CUPS_SIDES,
                               job.duplex == 1 ? CUPS_SIDES_TWO_SIDED_PORTRAIT : CUPS_SIDES_TWO_SIDED_LANDSCAPE,
                               count, &options);
  }
  int job_id = 0;
  const ipp_status_t created = Cups()->cupsCreateDestJob(connection.http.get(), dest.get(), connection.info.get(), &job_id,
                                                 job.title.c_str(), count, options);
  // The options have gone out with the create request, so they are freed before the result is
  // checked and both outcomes release them.
  Cups()->cupsFreeOptions(count, options);
  // `job_id` starts at 0 and must be positive to address the document that follows, so a good
  // status alone is not enough.
  if (created > IPP_STATUS_OK_EVENTS_COMPLETE || job_id <= 0) {
    *error = std::string("The printer refused the job: ") + Cups()->cupsLastErrorString();
    return false;
  }
  // HTTP_STATUS_CONTINUE means the server is ready for more data. The || sends the PDF bytes only
  // after a successful start. The final argument 1 marks this as the job's last document.
  if (Cups()->cupsStartDestDocument(connection.http.get(), dest.get(), connection.info.get(), job_id, job.title.c_str(),
                            CUPS_FORMAT_PDF, 0, nullptr, 1) != HTTP_STATUS_CONTINUE ||
      Cups()->cupsWriteRequestData(connection.http.get(), job.pdf.data(), job.pdf.size()) != HTTP_STATUS_CONTINUE) {
    Cups()->cupsFinishDestDocument(connection.http.get(), dest.get(), connection.info.get());
    *error = std::string("The document could not be sent: ") + Cups()->cupsLastErrorString();
    return false;
  }
  // The printer's answer to the document arrives only here, so a complete write does not yet mean
  // success.
  if (Cups()->cupsFinishDestDocument(connection.http.get(), dest.get(), connection.info.get()) >
      IPP_STATUS_OK_EVENTS_COMPLETE) {
    *error = std::string("The printer refused the document: ") + Cups()->cupsLastErrorString();
    return false;
  }
  return true;
}

}  // namespace platform
