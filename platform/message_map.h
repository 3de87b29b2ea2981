#pragma once

#include "platform/win_types.h"

// Message maps: each class that handles messages has a static table of
// message -> handler, chained to its base class's table. A lookup walks from the
// most derived table to the root, so a derived class overrides by listing the
// same message.
namespace dravik {

class CCmdTarget;

struct MessageMapEntry {
  UINT message;  // 0 ends a table
  UINT id;       // the command identifier for WM_COMMAND, 0 otherwise
  LRESULT (*handler)(CCmdTarget& target, WPARAM wParam, LPARAM lParam);
};

struct MessageMap {
  const MessageMap* base;
  const MessageMapEntry* entries;
};

// Finds the handler for `message` (and command `id`) in `map` or its bases.
const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT id);

// The root of every chain: a target of commands, with the empty table.
class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  virtual const MessageMap* GetMessageMap() const { return GetThisMessageMap(); }
  static const MessageMap* GetThisMessageMap();

  // Runs the handler this object's map has for command `id`; false if none.
  virtual bool OnCmdMsg(UINT id);
};

}  // namespace dravik

// The declaration inside a class, and the table in its source file. Handlers
// are captureless lambdas, so each entry knows the handler's class and
// signature while the table stays one plain array.
#define DECLARE_MESSAGE_MAP()                                 \
 public:                                                      \
  const ::dravik::MessageMap* GetMessageMap() const override; \
  static const ::dravik::MessageMap* GetThisMessageMap();     \
                                                              \
 protected:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                \
  const ::dravik::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const ::dravik::MessageMap* theClass::GetThisMessageMap() {                                 \
    using ThisClass [[maybe_unused]] = theClass;                                              \
    using BaseClass = baseClass;                                                              \
    static const ::dravik::MessageMapEntry entries[] = {
// clang-format off
#define END_MESSAGE_MAP()                                                          \
      {0, 0, nullptr}};                                                            \
    static const ::dravik::MessageMap map{BaseClass::GetThisMessageMap(), entries}; \
    return &map;                                                                   \
  }
// clang-format on

#define ON_COMMAND(id, memberFunction)                                                         \
  {::dravik::WM_COMMAND, (id),                                                                 \
   [](::dravik::CCmdTarget& target, ::dravik::WPARAM, ::dravik::LPARAM) -> ::dravik::LRESULT { \
     (static_cast<ThisClass&>(target).*(memberFunction))();                                    \
     return 0;                                                                                 \
   }},

#define ON_MESSAGE(message, memberFunction)                                                                  \
  {(message), 0,                                                                                             \
   [](::dravik::CCmdTarget& target, ::dravik::WPARAM wParam, ::dravik::LPARAM lParam) -> ::dravik::LRESULT { \
     return (static_cast<ThisClass&>(target).*(memberFunction))(wParam, lParam);                             \
   }},

#define ON_MESSAGE_VOID(message, memberFunction)                                                             \
  {(message), 0, [](::dravik::CCmdTarget& target, ::dravik::WPARAM, ::dravik::LPARAM) -> ::dravik::LRESULT { \
     static_cast<ThisClass&>(target).memberFunction();                                                       \
     return 0;                                                                                               \
   }},

#define ON_WM_PAINT() ON_MESSAGE_VOID(::dravik::WM_PAINT, OnPaint)

#define ON_WM_TIMER()                                                                                 \
  {::dravik::WM_TIMER, 0,                                                                             \
   [](::dravik::CCmdTarget& target, ::dravik::WPARAM wParam, ::dravik::LPARAM) -> ::dravik::LRESULT { \
     static_cast<ThisClass&>(target).OnTimer(static_cast<::dravik::UINT_PTR>(wParam));                \
     return 0;                                                                                        \
   }},

#define ON_WM_QUERYDRAGICON()                                                                       \
  {::dravik::WM_QUERYDRAGICON, 0,                                                                   \
   [](::dravik::CCmdTarget& target, ::dravik::WPARAM, ::dravik::LPARAM) -> ::dravik::LRESULT {      \
     return reinterpret_cast<::dravik::LRESULT>(static_cast<ThisClass&>(target).OnQueryDragIcon()); \
   }},
