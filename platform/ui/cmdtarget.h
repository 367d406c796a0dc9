// Objects, run-time classes for dynamic creation, command targets and
// message maps.
#pragma once
#include "platform/kernel/wintypes.h"
#include "platform/ui/messages.h"

class CObject;
class CCmdTarget;
class CWnd;
class CDC;

// Describes one class at run time; the records chain through m_pBaseClass up to CObject, whose
// base is nullptr.
struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  // Null for classes set up by IMPLEMENT_DYNAMIC and set by IMPLEMENT_DYNCREATE, so CreateObject
  // returns either nullptr or a new heap object that nothing else keeps.
  CObject* (*m_pfnCreateObject)();
  CRuntimeClass* m_pBaseClass;
  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  bool IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual CRuntimeClass* GetRuntimeClass() const;
  static CRuntimeClass classCObject;
};

// Pastes the name: RUNTIME_CLASS(CWnd) yields &CWnd::classCWnd, the static record built by the
// IMPLEMENT macros.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Uses override, so the class must derive from CObject; pair it with IMPLEMENT_DYNAMIC or
// IMPLEMENT_DYNCREATE in one source file.
#define DECLARE_DYNAMIC(class_name)                 \
 public:                                            \
  static CRuntimeClass class##class_name;           \
  CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

// Builds the record from the class name as a string, its size and a pointer to the base record,
// leaving the factory null.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                                   \
  CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), nullptr, \
                                                 RUNTIME_CLASS(base_class_name)};                          \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                                   \
  CObject* class_name::CreateObject() { return new class_name; }                                           \
  CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)),          \
                                                 &class_name::CreateObject, RUNTIME_CLASS(base_class_name)}; \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

// One message-map entry: the message, notification code and control id it
// matches, and a thunk that unpacks the parameters for the handler.
using AFX_PMSG_THUNK = LRESULT (*)(CCmdTarget* target, WPARAM wparam, LPARAM lparam);

// An array of these ends with an entry whose pfn is nullptr, and lookup stops there.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  // nCode and nID are compared only for WM_COMMAND; the other entry macros leave them zero.
  UINT nCode;
  UINT nID;
  AFX_PMSG_THUNK pfn;
};

// pfnGetBaseMap returns the base class's map, or is nullptr at the root, so lookup climbs from the
// most derived class upward.
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)

 public:
  // Finds the first entry for the message in this class's map and its bases.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT code, UINT id) const;
  // Virtual so that lookup starts at the most derived class's map; DECLARE_MESSAGE_MAP overrides
  // it.
  virtual const AFX_MSGMAP* GetMessageMap() const;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
};

// Redeclares the static GetThisMessageMap in each class, so a derived class's map can link to its
// base through TheBaseClass::GetThisMessageMap.
#define DECLARE_MESSAGE_MAP()                      \
 protected:                                        \
  static const AFX_MSGMAP* GetThisMessageMap();    \
  const AFX_MSGMAP* GetMessageMap() const override;

// Opens both function bodies and the entry array; entry macros go between this and
// END_MESSAGE_MAP, which closes them. ThisClass is the type that AFX_THUNK casts the target to.
#define BEGIN_MESSAGE_MAP(the_class, base_class)                                            \
  const AFX_MSGMAP* the_class::GetMessageMap() const { return GetThisMessageMap(); }        \
  const AFX_MSGMAP* the_class::GetThisMessageMap() {                                        \
    using ThisClass [[maybe_unused]] = the_class;                                                         \
    using TheBaseClass = base_class;                                                        \
    static const AFX_MSGMAP_ENTRY message_entries[] = {

// Adds the terminator, closes the array and links this map to the base's map through TheBaseClass.
#define END_MESSAGE_MAP()                                                                   \
  { 0, 0, 0, nullptr }                                                                      \
  }                                                                                         \
  ;                                                                                         \
  static const AFX_MSGMAP message_map = {&TheBaseClass::GetThisMessageMap, message_entries}; \
  return &message_map;                                                                      \
  }

// The unary plus turns the captureless lambda into a plain function pointer that fits
// AFX_PMSG_THUNK. The target must really be a ThisClass, because the static_cast is unchecked.
#define AFX_THUNK(body) \
  +[](CCmdTarget* target, WPARAM wParam, LPARAM lParam) -> LRESULT { \
    auto* self = static_cast<ThisClass*>(target);                    \
    (void)self; (void)wParam; (void)lParam;                          \
    body                                                             \
  }

// Stores code 0, so this entry matches a WM_COMMAND only when the high word of wParam is zero.
#define ON_COMMAND(id, fn) {WM_COMMAND, 0u, static_cast<UINT>(id), AFX_THUNK(self->fn(); return 0;)},
#define ON_BN_CLICKED(id, fn) {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), AFX_THUNK(self->fn(); return 0;)},
#define ON_CBN_SELCHANGE(id, fn) \
  {WM_COMMAND, CBN_SELCHANGE, static_cast<UINT>(id), AFX_THUNK(self->fn(); return 0;)},
// ON_MESSAGE returns the handler's result, while ON_THREAD_MESSAGE discards it and returns 0.
#define ON_MESSAGE(msg, fn) {static_cast<UINT>(msg), 0u, 0u, AFX_THUNK(return self->fn(wParam, lParam);)},
#define ON_THREAD_MESSAGE(msg, fn) \
  {static_cast<UINT>(msg), 0u, 0u, AFX_THUNK(self->fn(wParam, lParam); return 0;)},
#define ON_WM_SYSCOMMAND() \
  {WM_SYSCOMMAND, 0u, 0u, AFX_THUNK(self->OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;)},
#define ON_WM_PAINT() {WM_PAINT, 0u, 0u, AFX_THUNK(self->OnPaint(); return 0;)},
#define ON_WM_CLOSE() {WM_CLOSE, 0u, 0u, AFX_THUNK(self->OnClose(); return 0;)},
#define ON_WM_DESTROY() {WM_DESTROY, 0u, 0u, AFX_THUNK(self->OnDestroy(); return 0;)},
#define ON_WM_QUERYDRAGICON() \
  {WM_QUERYDRAGICON, 0u, 0u, AFX_THUNK(return reinterpret_cast<LRESULT>(self->OnQueryDragIcon());)},
#define ON_WM_DEVICECHANGE()                                                                                \
  {WM_DEVICECHANGE, 0u, 0u,                                                                                 \
   AFX_THUNK(return static_cast<LRESULT>(self->OnDeviceChange(static_cast<UINT>(wParam),                  \
                                                               static_cast<UINT_PTR>(lParam)));)},
// The DC in wParam is wrapped with CDC::FromHandle before the handler sees it.
#define ON_WM_ERASEBKGND()                                                                                  \
  {WM_ERASEBKGND, 0u, 0u,                                                                                   \
   AFX_THUNK(return static_cast<LRESULT>(self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam))));)},
// WM_CTLCOLOR: wParam is the DC, lParam points to a CTLCOLORINFO.
#define ON_WM_CTLCOLOR()                                                                                    \
  {WM_CTLCOLOR, 0u, 0u, AFX_THUNK(auto* info = reinterpret_cast<const CTLCOLORINFO*>(lParam);             \
                                   return reinterpret_cast<LRESULT>(self->OnCtlColor(                      \
                                       CDC::FromHandle(reinterpret_cast<HDC>(wParam)),                     \
                                       CWnd::FromHandle(info->hwnd), info->type));)},

// Carries the control window and the colour type that ON_WM_CTLCOLOR passes on; lParam must point
// to one for as long as the message is being handled.
struct CTLCOLORINFO {
  HWND hwnd;
  UINT type;
};
