#include "imaging/metadata/Exiv2Setup.h"

#include <exiv2/exiv2.hpp>

#include <mutex>
#include <utility>

namespace quillmere {

namespace {

// Texts kept per kind: a damaged block can make Exiv2 report once per entry.
constexpr std::size_t kKeptTexts = 4;

thread_local Exiv2Messages* t_messages = nullptr;

// Called from Exiv2's log object's destructor: nothing may escape.
void Collect(int level, const char* text) noexcept {
  if (!t_messages || !text || level < Exiv2::LogMsg::warn) return;
  try {
    std::string line(text);
    line.erase(line.find_last_not_of(" \t\r\n") + 1);
    t_messages->Add(level >= Exiv2::LogMsg::error, std::move(line));
  } catch (...) {
    // Out of memory: the text is lost, which loses nothing of the copy.
  }
}

std::mutex g_xmpLock;

void LockXmp(void* mutex, bool lock) {
  auto* m = static_cast<std::mutex*>(mutex);
  if (lock) {
    m->lock();
  } else {
    m->unlock();
  }
}

}  // namespace

void PrepareExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Warnings and errors are worded and handed to Collect; Exiv2's notes below that level are
    // not even formatted.
    Exiv2::LogMsg::setHandler(Collect);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::XmpParser::initialize(LockXmp, &g_xmpLock);
    // A namespace Exiv2 does not know by itself: registered here, its properties have one name
    // whatever prefix a packet binds it to.
    Exiv2::XmpProperties::registerNs("http://ns.adobe.com/xmp/note/", "xmpNote");
    Exiv2::exvGettext("");
  });
}

std::unique_lock<std::recursive_mutex> LockExiv2() {
  PrepareExiv2();
  static std::recursive_mutex exiv2;
  return std::unique_lock<std::recursive_mutex>(exiv2);
}

Exiv2Messages::Exiv2Messages() : outer_(t_messages) {
  PrepareExiv2();
  t_messages = this;
}

Exiv2Messages::~Exiv2Messages() { t_messages = outer_; }

std::string Exiv2Messages::First() const {
  if (!errors_.empty()) return errors_.front();
  if (!warnings_.empty()) return warnings_.front();
  return {};
}

void Exiv2Messages::Clear() {
  errors_.clear();
  warnings_.clear();
}

void Exiv2Messages::Add(bool error, std::string text) {
  std::vector<std::string>& texts = error ? errors_ : warnings_;
  if (texts.size() < kKeptTexts) texts.push_back(std::move(text));
}

}  // namespace quillmere
