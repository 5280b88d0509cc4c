// The translation layer: texts looked up in gettext MO catalogs, by text domain, in the
// language chosen once at start. Two catalog folders are tried in turn: beside the
// executable, then where an installation puts them (for /usr/bin/orvanta: /usr/share/locale):
//
//   <executable's folder>/locale/<code>/LC_MESSAGES/<domain>.mo
//   <executable's folder>/../share/locale/<code>/LC_MESSAGES/<domain>.mo
//
// in each the full code, then its first two characters (de_AT falls back to de). A domain
// opens its catalog at its first lookup. A missing catalog translates nothing, silently; a
// catalog that is not a sound MO file is not used and reported once as a diagnostic line;
// a catalog whose header does not declare UTF-8 switches its domain off after one message.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace orv {

class TMoCatalog;

// Shows the charset message (a box with an OK button and no owner window in the program).
using TranslationMessage = std::function<void(const std::string& caption, const std::string& text)>;
// The system's default locale as language_COUNTRY, or "C".
using SystemLocaleHook = std::function<std::string()>;
// Receives one line for each catalog that is refused.
using DiagnosticSink = std::function<void(const std::string& line)>;

struct TTranslatorConfig {
  std::string ExecutableFolder;     // empty: the folder of the running executable
  std::optional<std::string> Lang;  // unset: the environment variable LANG
  SystemLocaleHook SystemLocale;    // unset: "C"
  TranslationMessage ShowMessage;   // unset: the message goes to stderr
  DiagnosticSink Diagnostic;        // unset: stderr
};

class TTranslator {
 public:
  TTranslator();
  ~TTranslator();
  TTranslator(const TTranslator&) = delete;
  TTranslator& operator=(const TTranslator&) = delete;

  // (Re)starts the layer: chooses the language, makes "default" the default domain and the
  // only resource-text domain, forgets every catalog, shown message and excluded property.
  void Start(TTranslatorConfig config = {});
  // Starts with the defaults unless started already.
  void EnsureStarted();

  std::string TranslateText(const std::string& text);
  std::string TranslateTextInDomain(const std::string& domain, const std::string& text);
  void SetDefaultDomain(const std::string& domain);
  std::string DefaultDomain();
  void AddResourceStringDomain(const std::string& domain);
  std::vector<std::string> ResourceStringDomains();
  // The program's own message texts: the resource-text domains in order, the first whose
  // translation differs wins; an empty text stays empty.
  std::string TranslateResourceString(const std::string& text);
  void IgnoreClassProperty(const std::string& className, const std::string& propertyName);
  std::vector<std::pair<std::string, std::string>> IgnoredClassProperties();

  std::string LanguageCode();
  std::string CatalogFolder();  // <executable's folder>/locale
  // Every folder tried, in order: the one above, then the installed one.
  std::vector<std::string> CatalogFolders();

 private:
  struct TDomain;
  TDomain& OpenDomain(const std::string& name, std::vector<std::string>& lines,
                      std::optional<std::string>& message);

  std::mutex FMutex;  // everything below except the resource-text domains
  bool FStarted = false;
  TTranslatorConfig FConfig;
  std::string FLanguage;
  std::vector<std::string> FCatalogFolders;
  std::string FDefaultDomain;
  std::map<std::string, std::unique_ptr<TDomain>> FDomains;
  std::vector<std::pair<std::string, std::string>> FIgnored;

  std::shared_mutex FResourceMutex;
  std::vector<std::string> FResourceDomains;
};

// The process-wide layer.
TTranslator& Translator();

// The language code: LANG, else the system locale, else "C"; cut at the first ".".
std::string ChooseLanguage(const std::optional<std::string>& lang, const SystemLocaleHook& system);
// language_COUNTRY when both parts are exactly two letters, else "C".
std::string LocaleCodeFromParts(const std::string& language, const std::string& country);
// Removes carriage returns from a text before lookup.
std::string StripCarriageReturns(const std::string& text);
// Puts a carriage return before each line feed of a result that is not its first
// character and not already preceded by one.
std::string AddCarriageReturns(const std::string& text);

// The operations by the names the program calls them, all on Translator().
std::string TranslateText(const std::string& text);
std::string TranslateTextInDomain(const std::string& domain, const std::string& text);
void SetDefaultDomain(const std::string& domain);
void AddResourceStringDomain(const std::string& domain);
void TP_GlobalIgnoreClassProperty(const std::string& className, const std::string& propertyName);

}  // namespace orv
