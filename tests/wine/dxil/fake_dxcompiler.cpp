// A stand-in for dxcompiler.dll, for the driver's bad-input test: its compiler
// succeeds without compiling. FAKE_DXC_MODE=empty gives an empty object;
// FAKE_DXC_MODE=unsigned gives a well-formed container that the (equally
// fake) validator accepts without signing. The driver must refuse both.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dxc_api.hpp"

namespace {

namespace api = vantor::dxil::api;

// Gives each fake COM object below its reference count and identity, so a derived class only
// writes the methods of its own interface. Objects must come from new, because the last Release
// deletes them.
template <typename Interface>
class Object : public Interface {
 public:
  // The requested interface id is ignored: any query succeeds with this same object, and the
  // caller owes one more Release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Virtual so that the delete in Release also runs the derived destructor, which for a Blob frees
  // its bytes.
  virtual ~Object() = default;

 private:
  // Starts at 1: whoever receives a new object already owns that reference, so the factories below
  // don't call AddRef.
  ULONG references_ = 1;
};

// Serves both as the compiled object and as the source blob from Utils. It owns its bytes, so
// returned pointers last only as long as the blob.
class Blob final : public Object<api::IDxcBlobUtf8> {
 public:
  explicit Blob(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }
  HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* code_page) override {
    *known = TRUE;
    *code_page = api::kCodePageUtf8;
    return S_OK;
  }
  LPCSTR STDMETHODCALLTYPE GetStringPointer() override { return reinterpret_cast<LPCSTR>(bytes_.data()); }
  SIZE_T STDMETHODCALLTYPE GetStringLength() override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// A container with one empty part and a zero digest.
std::vector<uint8_t> UnsignedContainer() {
  // 32 bytes of header, 4 for one part offset and 8 for one part header make 44. Whatever is not
  // written below stays zero, including the digest in bytes 4 to 19.
  std::vector<uint8_t> bytes(32 + 4 + 8, 0);
  auto word = [&](size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
  std::memcpy(bytes.data(), "DXBC", 4);
  bytes[20] = 1;  // version 1.0
  word(24, static_cast<uint32_t>(bytes.size()));
  word(28, 1);
  // The only part starts right after the header and the offset table: 32 + 4 = 36. Its size field
  // at 40 stays zero, which makes the part empty.
  word(32, 36);
  std::memcpy(&bytes[36], "SFI0", 4);
  return bytes;
}

// Reports success whatever the source was; the object itself is handed out only through GetOutput.
class Result final : public Object<api::IDxcResult> {
 public:
  HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override {
    *status = S_OK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResult(api::IDxcBlob** result) override {
    *result = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetErrorBuffer(api::IDxcBlobEncoding** errors) override {
    *errors = nullptr;
    return E_NOTIMPL;
  }
  BOOL STDMETHODCALLTYPE HasOutput(UINT32 kind) override { return kind == api::kOutObject; }
  HRESULT STDMETHODCALLTYPE GetOutput(UINT32 kind, REFIID, void** object, api::IDxcBlobWide** name) override {
    if (name != nullptr) *name = nullptr;
    *object = nullptr;
    // Agrees with HasOutput: any other kind, such as error text, leaves the caller with a null
    // object.
    if (kind != api::kOutObject) return E_INVALIDARG;
    // Read on each call. Only "unsigned" selects the container; an unset variable or any other
    // value gives the empty object.
    const char* mode = std::getenv("FAKE_DXC_MODE");
    *object = new Blob(mode != nullptr && std::string(mode) == "unsigned" ? UnsignedContainer()
                                                                          : std::vector<uint8_t>{});
    return S_OK;
  }
};

class Compiler final : public Object<api::IDxcCompiler3> {
 public:
  HRESULT STDMETHODCALLTYPE Compile(const api::DxcBuffer*, LPCWSTR*, UINT32, api::IDxcIncludeHandler*, REFIID,
                                    LPVOID* result) override {
    *result = static_cast<api::IDxcResult*>(new Result());
    return S_OK;
  }
};

class ValidationResult final : public Object<api::IDxcOperationResult> {
 public:
  HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override {
    *status = S_OK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResult(api::IDxcBlob** result) override {
    *result = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetErrorBuffer(api::IDxcBlobEncoding** errors) override {
    *errors = nullptr;
    return E_NOTIMPL;
  }
};

class Validator final : public Object<api::IDxcValidator> {
 public:
  // Neither the blob nor the flags are looked at, so even a request for in-place signing leaves
  // the digest zero behind a successful status.
  HRESULT STDMETHODCALLTYPE Validate(api::IDxcBlob*, UINT32, api::IDxcOperationResult** result) override {
    *result = new ValidationResult();
    return S_OK;
  }
};

class Utils final : public Object<api::IDxcUtils> {
 public:
  HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(api::IDxcBlob*, UINT32, UINT32, api::IDxcBlob**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID, UINT32, UINT32, api::IDxcBlobEncoding**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MoveToBlob(LPCVOID, IMalloc*, UINT32, UINT32, api::IDxcBlobEncoding**) override {
    return E_NOTIMPL;
  }
  // Copies the input, so the caller may free its buffer afterwards. The code page argument is
  // dropped, and the blob reports UTF-8 regardless.
  HRESULT STDMETHODCALLTYPE CreateBlob(LPCVOID data, UINT32 size, UINT32, api::IDxcBlobEncoding** result) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    *result = new Blob(std::vector<uint8_t>(bytes, bytes + size));
    return S_OK;
  }
};

}  // namespace

// Chooses by class id alone. Each cast to the interface comes before the conversion to void*, so
// the stored address is the one the caller will use as that interface.
extern "C" __declspec(dllexport) HRESULT WINAPI DxcCreateInstance(REFCLSID clsid, REFIID, LPVOID* object) {
  if (IsEqualGUID(clsid, api::kClsidDxcCompiler)) {
    *object = static_cast<api::IDxcCompiler3*>(new Compiler());
  } else if (IsEqualGUID(clsid, api::kClsidDxcValidator)) {
    *object = static_cast<api::IDxcValidator*>(new Validator());
  } else if (IsEqualGUID(clsid, api::kClsidDxcUtils)) {
    *object = static_cast<api::IDxcUtils*>(new Utils());
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}
