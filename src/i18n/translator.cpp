/*
 * Looks texts up in per-domain message catalogs and returns the translation, or the text itself
 * when there is none. Lookups go through TTranslator::TranslateTextInDomain, which starts the
 * layer if needed, has OpenDomain load the catalog on first use and reports problems after
 * releasing the lock. FMutex guards the configuration, language and catalogs, while the
 * resource-text domains have a reader-writer lock of their own. Start resets both groups of state,
 * and the free functions at the end forward to one shared instance.
 */
#include "i18n/translator.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "common/errors.h"
#include "common/format.h"
#include "i18n/mo_catalog.h"

namespace orv {

// A null pointer in FDomains means the domain has not been opened yet; an object without a Catalog
// means it was tried and yields nothing, so the disk is not searched again.
struct TTranslator::TDomain {
  std::unique_ptr<TMoCatalog> Catalog;  // none: the domain translates nothing
};

namespace {

#ifndef ORV_INSTALLED_CATALOGS_FROM_PROGRAM
#define ORV_INSTALLED_CATALOGS_FROM_PROGRAM "../share/locale"
#endif
// The installed catalog folder relative to the installed program (bin/ -> share/locale).
constexpr const char* kInstalledCatalogsFromProgram = ORV_INSTALLED_CATALOGS_FROM_PROGRAM;

constexpr const char* kMessageCaption = "Localization problem";
constexpr const char* kMessageText =
    "The translation for the language code %s (in %s) does not have charset=utf-8 in its "
    "Content-Type. Translations are turned off.";

// Names that would leave the catalog folder (or name no file) never reach the disk.
bool IsSafePathPart(const std::string& s) {
  // The zero byte matters because the system ends a path there: "de" followed by a zero byte and
  // more text would cut the path off at "de".
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

std::string RunningExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // A path that exists but cannot be examined counts as present, so that its failure to
  // load is reported rather than silently replaced by the fallback.
  const auto status = std::filesystem::status(path, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
  return std::filesystem::exists(status);
}

}  // namespace

std::string ChooseLanguage(const std::optional<std::string>& lang, const SystemLocaleHook& system) {
  std::string code = lang.value_or("");
  // The hook is called only when no language was given. Below, "de_DE.UTF-8" is cut to "de_DE",
  // and a code without a dot stays whole because find then gives npos.
  if (code.empty()) code = system ? system() : std::string();
  if (code.empty()) code = "C";
  return code.substr(0, code.find('.'));
}

std::string LocaleCodeFromParts(const std::string& language, const std::string& country) {
  auto twoLetters = [](const std::string& s) {
    return s.size() == 2 && std::all_of(s.begin(), s.end(), [](char c) {
             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
  };
  return twoLetters(language) && twoLetters(country) ? language + "_" + country : "C";
}

std::string StripCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

std::string AddCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two line feeds at the start come out as LF, CR, LF: the first is at index 0, and the second
    // follows an LF, not a CR.
    if (text[i] == '\n' && i > 0 && text[i - 1] != '\r') out += '\r';
    out += text[i];
  }
  return out;
}

TTranslator::TTranslator() = default;
TTranslator::~TTranslator() = default;

void TTranslator::Start(TTranslatorConfig config) {
  {
    std::lock_guard lock(FMutex);
    // LANG is read only when the caller left Lang unset; a missing variable becomes an empty text,
    // which makes ChooseLanguage ask the system hook.
    if (!config.Lang) {
      const char* env = std::getenv("LANG");
      config.Lang = env ? env : "";
    }
    FLanguage = ChooseLanguage(config.Lang, config.SystemLocale);
    const std::string folder =
        config.ExecutableFolder.empty() ? RunningExecutableFolder() : config.ExecutableFolder;
    // Beside the program first (a build folder, a copy kept in a folder of its own), then
    // where an installation puts catalogs, found from the program's place.
    FCatalogFolders = {(std::filesystem::path(folder) / "locale").string(),
                       (std::filesystem::path(folder) / kInstalledCatalogsFromProgram)
                           .lexically_normal()
                           .string()};
    FConfig = std::move(config);
    FDefaultDomain = "default";
    FDomains.clear();
    FIgnored.clear();
    FStarted = true;
    // Taken while FMutex is held. The other methods hold one of the two at a time, so this order
    // cannot deadlock; code that needs both must keep it.
    std::unique_lock resourceLock(FResourceMutex);
    FResourceDomains = {"default"};
  }
  // Only the process-wide layer intercepts the program's message texts.
  if (this == &Translator())
    SetResStrTranslator([this](const std::string& s) { return TranslateResourceString(s); });
}

void TTranslator::EnsureStarted() {
  {
    // The lock must be released before Start, which takes the same non-recursive mutex.
    std::lock_guard lock(FMutex);
    if (FStarted) return;
  }
  Start();
}

// The caller must hold FMutex and keep it while using the returned reference, since Start clears
// FDomains.
TTranslator::TDomain& TTranslator::OpenDomain(const std::string& name,
                                              std::vector<std::string>& lines,
                                              std::optional<std::string>& message) {
  auto& slot = FDomains[name];
  if (slot) return *slot;
  // Stored before any check, so the early returns below leave an empty domain behind. Later calls
  // get it at once, and a refused catalog is reported once per Start.
  slot = std::make_unique<TDomain>();
  if (!IsSafePathPart(name) || !IsSafePathPart(FLanguage)) return *slot;

  std::vector<std::string> codes = {FLanguage};
  // "de_AT" is tried as "de_AT", then "de"; "de" or "C" equals its own short form and is tried
  // once.
  const std::string shortCode = FLanguage.substr(0, 2);
  if (shortCode != FLanguage && IsSafePathPart(shortCode)) codes.push_back(shortCode);
  std::string path;
  for (const std::string& folder : FCatalogFolders) {
    for (const std::string& code : codes) {
      const std::string candidate =
          (std::filesystem::path(folder) / code / "LC_MESSAGES" / (name + ".mo")).string();
      // The search stops at the first file present, before it is known to load: a damaged catalog
      // beside the program is reported and hides an installed one.
      if (FileExists(candidate)) {
        path = candidate;
        break;
      }
    }
    if (!path.empty()) break;
  }
  if (path.empty()) return *slot;

  std::unique_ptr<TMoCatalog> catalog;
  try {
    catalog = std::make_unique<TMoCatalog>(TMoCatalog::Load(path));
  } catch (const EMoFormatError& e) {
    lines.push_back("Translation catalog \"" + path + "\" is not used: " + e.Message());
    return *slot;
  }
  if (!catalog->HasHeader() || !HeaderDeclaresUtf8(catalog->Header())) {
    message = Format(kMessageText, {FLanguage, path});
    return *slot;  // switched off for the rest of the run
  }
  if (catalog->InvalidUtf8Count() > 0)
    lines.push_back("Translation catalog \"" + path +
                    "\": " + std::to_string(catalog->InvalidUtf8Count()) +
                    " entries that are not valid UTF-8 are ignored");
  slot->Catalog = std::move(catalog);
  return *slot;
}

std::string TTranslator::TranslateTextInDomain(const std::string& domain, const std::string& text) {
  EnsureStarted();
  // Ids are looked up with bare line feeds: CR LF in the text becomes LF here, and the carriage
  // returns are put back at the return.
  const std::string id = StripCarriageReturns(text);
  std::string result;
  std::vector<std::string> lines;
  std::optional<std::string> message;
  TranslationMessage show;
  DiagnosticSink sink;
  {
    std::lock_guard lock(FMutex);
    const TDomain& d = OpenDomain(domain, lines, message);
    const std::string* found = d.Catalog ? d.Catalog->Find(id) : nullptr;
    // Copied under the lock because found points into the catalog, which a Start on another thread
    // could destroy. The two hooks below are copied for the same reason: FConfig may be replaced
    // before they are called.
    result = found ? *found : id;
    show = FConfig.ShowMessage;
    sink = FConfig.Diagnostic;
  }
  // Reported outside the lock: a message box runs a nested event loop that may translate.
  for (const auto& line : lines) {
    if (sink)
      sink(line);
    else
      std::cerr << line << std::endl;
  }
  if (message) {
    if (show)
      show(kMessageCaption, *message);
    else
      std::cerr << kMessageCaption << ": " << *message << std::endl;
  }
  return AddCarriageReturns(result);
}

std::string TTranslator::TranslateText(const std::string& text) {
  return TranslateTextInDomain(DefaultDomain(), text);
}

void TTranslator::SetDefaultDomain(const std::string& domain) {
  EnsureStarted();
  std::lock_guard lock(FMutex);
  FDefaultDomain = domain;
}

std::string TTranslator::DefaultDomain() {
  EnsureStarted();
  std::lock_guard lock(FMutex);
  return FDefaultDomain;
}

void TTranslator::AddResourceStringDomain(const std::string& domain) {
  EnsureStarted();
  std::unique_lock lock(FResourceMutex);
  // A repeated domain keeps its first place, which matters because TranslateResourceString tries
  // the domains in order.
  if (std::find(FResourceDomains.begin(), FResourceDomains.end(), domain) == FResourceDomains.end())
    FResourceDomains.push_back(domain);
}

std::vector<std::string> TTranslator::ResourceStringDomains() {
  EnsureStarted();
  std::shared_lock lock(FResourceMutex);
  return FResourceDomains;
}

std::string TTranslator::TranslateResourceString(const std::string& text) {
  // In an MO catalog the empty id holds the header, which must not appear as a translation.
  if (text.empty()) return text;
  // The loop runs over a copy, so FResourceMutex is free while a lookup may show a message box.
  for (const auto& domain : ResourceStringDomains()) {
    std::string translated = TranslateTextInDomain(domain, text);
    if (translated != text) return translated;
  }
  return text;
}

void TTranslator::IgnoreClassProperty(const std::string& className,
                                      const std::string& propertyName) {
  EnsureStarted();
  std::lock_guard lock(FMutex);
  const auto pair = std::make_pair(className, propertyName);
  if (std::find(FIgnored.begin(), FIgnored.end(), pair) == FIgnored.end()) FIgnored.push_back(pair);
}

std::vector<std::pair<std::string, std::string>> TTranslator::IgnoredClassProperties() {
  EnsureStarted();
  std::lock_guard lock(FMutex);
  return FIgnored;
}

std::string TTranslator::LanguageCode() {
  EnsureStarted();
  std::lock_guard lock(FMutex);
  return FLanguage;
}

std::string TTranslator::CatalogFolder() {
  EnsureStarted();
  std::lock_guard lock(FMutex);
  // The list has a first element here because EnsureStarted has run Start, which sets two folders.
  return FCatalogFolders.front();
}

std::vector<std::string> TTranslator::CatalogFolders() {
  EnsureStarted();
  std::lock_guard lock(FMutex);
  return FCatalogFolders;
}

TTranslator& Translator() {
  // Never destroyed: message texts may still be translated while statics are torn down.
  static TTranslator* translator = new TTranslator;
  // The constructor does not start the layer. An operation used before Start begins it with the
  // defaults, and a later Start then discards the domains and exclusions added so far.
  return *translator;
}

std::string TranslateText(const std::string& text) { return Translator().TranslateText(text); }
std::string TranslateTextInDomain(const std::string& domain, const std::string& text) {
  return Translator().TranslateTextInDomain(domain, text);
}
void SetDefaultDomain(const std::string& domain) { Translator().SetDefaultDomain(domain); }
void AddResourceStringDomain(const std::string& domain) {
  Translator().AddResourceStringDomain(domain);
}
void TP_GlobalIgnoreClassProperty(const std::string& className, const std::string& propertyName) {
  Translator().IgnoreClassProperty(className, propertyName);
}

}  // namespace orv
