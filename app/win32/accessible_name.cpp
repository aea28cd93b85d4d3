/*
 * Names a control for screen readers in one of two ways. GiveAccessibleName first asks the
 * annotation service to store the name. When that service cannot be created or refuses, it
 * subclasses the control and hands a heap copy of the name to AnswerWithName. That procedure wraps
 * a fresh standard object in a NamedAccessible for each request for the client area, and frees the
 * copy when the control is destroyed. The wrapper is reference counted, so a client may hold it
 * after the request is over.
 */
#include "app/win32/accessible_name.h"

#include <commctrl.h>
#include <objbase.h>
// The accessibility GUIDs are defined here: oleacc's and uuid's import libraries both define
// some of the same, so linking either for them clashes with the other.
#include <initguid.h>
#include <oleacc.h>

namespace {

// The control's standard accessible object, answering its own name instead.
class NamedAccessible final : public IAccessible {
 public:
  // Takes a reference and a copy of the name of its own: the caller may release standard at once,
  // and the wrapper may outlive the string kept for the control.
  NamedAccessible(IAccessible* standard, const std::wstring& name)
      : standard_(standard), name_(name) {
    standard_->AddRef();
  }
  // A memberwise copy would share standard_ without a reference of its own, and both destructors
  // would then release it.
  NamedAccessible(const NamedAccessible&) = delete;
  NamedAccessible& operator=(const NamedAccessible&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // IAccessible derives from IDispatch, and that from IUnknown, so one pointer serves all three.
    // Handing these on would give the client the standard object, with its own name.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
      *object = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    // The rest (its children, its window) are the standard object's.
    return standard_->QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because no member may be read once the object has deleted
    // itself.
    ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return standard_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return standard_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    return standard_->GetIDsOfNames(iid, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* bad_argument) override {
    return standard_->Invoke(id, iid, locale, flags, params, result, exception, bad_argument);
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // Only the control itself is renamed: VT_I4 with 0 (CHILDID_SELF) gets name_, while VT_I4 with
    // 3 goes to the standard object. The type is tested first, as lVal means something only for
    // VT_I4.
    if (child.vt != VT_I4 || child.lVal != CHILDID_SELF) return standard_->get_accName(child, name);
    if (!name) return E_POINTER;
    *name = SysAllocString(name_.c_str());
    // The string is the caller's to free; SysAllocString gives null only when memory runs out, as
    // name_.c_str() is never null.
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return standard_->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    return standard_->get_accChildCount(count);
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return standard_->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return standard_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    return standard_->get_accDescription(child, description);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return standard_->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return standard_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return standard_->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return standard_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return standard_->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return standard_->get_accFocus(child);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return standard_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return standard_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    return standard_->accSelect(flags, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    return standard_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return standard_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
    return standard_->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return standard_->accDoDefaultAction(child);
  }
  // Leaves name_ alone, so get_accName goes on answering the given name for the control itself.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return standard_->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return standard_->put_accValue(child, value);
  }

 private:
  // Private, so that the object can end only through Release; it gives back the reference taken in
  // the constructor.
  ~NamedAccessible() { standard_->Release(); }

  IAccessible* standard_;
  std::wstring name_;
  // Starts at 1 for the creator, who must call Release once without a prior AddRef.
  LONG references_ = 1;
};

LRESULT CALLBACK AnswerWithName(HWND control, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                DWORD_PTR data) {
  auto* name = reinterpret_cast<std::wstring*>(data);
  // Only the low 32 bits count: OBJID_CLIENT is -4 as a LONG, and an lparam of 0x00000000FFFFFFFC
  // would not equal it uncast in a 64-bit program.
  if (message == WM_GETOBJECT && static_cast<LONG>(lparam) == OBJID_CLIENT) {
    IAccessible* standard = nullptr;
    if (SUCCEEDED(CreateStdAccessibleObject(control, OBJID_CLIENT, IID_IAccessible,
                                            reinterpret_cast<void**>(&standard)))) {
      auto* named = new NamedAccessible(standard, *name);
      standard->Release();
      // The result carries the object to the client, so it must be returned unchanged. Any
      // reference needed beyond this call is taken here, which is why the creator's own can be
      // dropped next.
      LRESULT result = LresultFromObject(IID_IAccessible, wparam, named);
      named->Release();
      return result;
    }
  }
  // The last message a window gets. The subclass goes first, so that no later call can arrive with
  // the freed name; the message itself still travels on below.
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(control, AnswerWithName, 0);
    delete name;
  }
  return DefSubclassProc(control, message, wparam, lparam);
}

}  // namespace

void GiveAccessibleName(HWND control, const std::wstring& name) {
  if (!control) return;
  IAccPropServices* services = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IAccPropServices, reinterpret_cast<void**>(&services)))) {
    // The same object and child id that AnswerWithName and get_accName answer for, so both ways
    // name the same element.
    HRESULT named = services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT),
                                             CHILDID_SELF, PROPID_ACC_NAME, name.c_str());
    services->Release();
    if (SUCCEEDED(named)) return;
  }
  // The caller's string may be a temporary, so the subclass needs a copy that lasts as long as the
  // control. AnswerWithName owns it once the subclass is set; until then it is freed here.
  auto* kept = new std::wstring(name);
  if (!SetWindowSubclass(control, AnswerWithName, 0, reinterpret_cast<DWORD_PTR>(kept)))
    delete kept;
}
