/*
 * Translates a window in place by walking its tree of QObjects and replacing item texts, string
 * properties and font families with what the translator returns for them. TranslateComponent marks
 * the window and starts one TComponentTranslator run, which holds the domain and the ignore list
 * for that walk. StartTranslation connects the translator to Qt by giving it the system locale and
 * a way to show messages.
 */
#include "i18n/translate_component.h"

#include <QComboBox>
#include <QFont>
#include <QLocale>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <deque>
#include <string_view>

#include "i18n/translator.h"

namespace orv {
namespace {

// Marks a window that has been translated.
constexpr const char* kTranslatedMark = "_orv_translated";

// Class names may carry a namespace ("orv::TWebBrowser"); the program names classes
// without one, so the last component is compared as well.
bool InheritsByName(const QObject* object, const std::string& className) {
  // Climbs to the base classes, so an ignore entry for a base class also covers the classes
  // derived from it.
  for (const QMetaObject* mo = object->metaObject(); mo; mo = mo->superClass()) {
    const std::string_view name = mo->className();
    if (name == className) return true;
    // For "TWebBrowser" the name "orv::TWebBrowser" matches, as the two characters before the
    // ending are "::"; "MyTWebBrowser" does not. The size test comes first to keep the subtraction
    // from wrapping.
    if (name.size() > className.size() + 2 && name.ends_with(className) &&
        name.substr(name.size() - className.size() - 2, 2) == "::")
      return true;
  }
  return false;
}

class TComponentTranslator {
 public:
  explicit TComponentTranslator(std::string domain)
      : FDomain(std::move(domain)), FIgnored(Translator().IgnoredClassProperties()) {}

  // Goes breadth first. Writing a property can run code that deletes objects, so the queue holds
  // QPointers, which turn null on deletion; the raw pointers in the visited set are only compared,
  // never followed.
  void Run(QObject* root) {
    std::deque<QPointer<QObject>> queue{QPointer<QObject>(root)};
    QSet<QObject*> visited{root};
    while (!queue.empty()) {
      QPointer<QObject> object = queue.front();
      queue.pop_front();
      if (!object) continue;  // destroyed by an earlier write
      TranslateObject(object);
      if (!object) continue;
      // Read after the object's own translation, so children created by those writes are visited
      // too.
      for (QObject* child : object->children())
        if (!visited.contains(child)) {
          visited.insert(child);
          queue.emplace_back(child);
        }
    }
  }

 private:
  QString Translate(const QString& text) {
    return QString::fromStdString(Translator().TranslateTextInDomain(FDomain, text.toStdString()));
  }

  bool Ignored(const QObject* object, const char* property) const {
    for (const auto& [className, name] : FIgnored)
      if (name == property && InheritsByName(object, className)) return true;
    return false;
  }

  void TranslateObject(QObject* object) {
    // Items first: writing a non-editable combo box's current text selects by item text.
    if (auto* combo = qobject_cast<QComboBox*>(object)) {
      for (int i = 0; i < combo->count(); ++i) {
        const QString text = combo->itemText(i);
        if (text.isEmpty()) continue;
        const QString translated = Translate(text);
        // Written only when changed, so an untranslated text causes no setter call or change
        // signal.
        if (translated != text) combo->setItemText(i, translated);
      }
    }
    const QMetaObject* mo = object->metaObject();
    // Covers the properties declared by the class and its bases; dynamic ones, such as the
    // translated mark, are not in this list.
    for (int i = 0; i < mo->propertyCount(); ++i) {
      const QMetaProperty property = mo->property(i);
      // The object name is an identifier used for lookups and style sheets, so translating it
      // would break them.
      if (!property.isWritable() || std::string_view(property.name()) == "objectName") continue;
      if (Ignored(object, property.name())) continue;
      const int type = property.metaType().id();
      if (type == QMetaType::QString) {
        const QString text = property.read(object).toString();
        if (text.isEmpty()) continue;
        const QString translated = Translate(text);
        if (translated != text) property.write(object, translated);
      } else if (type == QMetaType::QFont) {
        QFont font = property.read(object).value<QFont>();
        const QString family = font.family();
        if (family.isEmpty()) continue;
        const QString translated = Translate(family);
        if (translated == family) continue;
        // Only the family is replaced in the copy that was read; size, weight and style stay as
        // they were.
        font.setFamily(translated);
        property.write(object, font);
      }
    }
  }

  std::string FDomain;
  std::vector<std::pair<std::string, std::string>> FIgnored;
};

}  // namespace

void TranslateComponent(QObject* window, const std::string& domain) {
  if (!window || window->property(kTranslatedMark).toBool()) return;
  // Set before the walk, so each window is translated at most once; a later call does nothing,
  // even with another domain.
  window->setProperty(kTranslatedMark, true);
  TComponentTranslator(domain.empty() ? Translator().DefaultDomain() : domain).Run(window);
}

std::string SystemLocaleCode() {
  const QLocale locale = QLocale::system();
  return LocaleCodeFromParts(QLocale::languageToCode(locale.language()).toStdString(),
                             QLocale::territoryToCode(locale.territory()).toStdString());
}

void StartTranslation() {
  TTranslatorConfig config;
  config.SystemLocale = SystemLocaleCode;
  config.ShowMessage = [](const std::string& caption, const std::string& text) {
    // Opened, not run: it is seen once the program's loop runs, and starting goes on.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(caption),
                                QString::fromStdString(text), QMessageBox::Ok);
    // The box has no parent and no pointer to it is kept, so it must delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };
  Translator().Start(std::move(config));
}

}  // namespace orv
