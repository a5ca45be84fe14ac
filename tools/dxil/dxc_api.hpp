/*
 * Gives C++ the binary shapes needed to call the shader compiler DLL without its own header.
 * DxcCreateInstanceProc is the type of the entry point that turns a class id and an interface id
 * into an object. Source then travels as a DxcBuffer into IDxcCompiler3::Compile, comes back as
 * outputs of an IDxcResult, and the object blob can go on to IDxcValidator::Validate. Calls go by
 * vtable slot, so base classes and method order are part of the contract. Objects are reference
 * counted through IUnknown.
 */
#pragma once
// The few COM interfaces of the DirectX shader compiler (dxcompiler.dll) that
// the build's compiler driver calls, declared from Microsoft's public
// documentation of the DXC API. Only the methods before the last one used
// need their exact order; every interface here is declared with all the
// methods up to that point, in the documented order.
#include <windows.h>
#include <unknwn.h>

namespace vantor::dxil::api {

// Interface and class identifiers, as documented.
inline constexpr GUID kClsidDxcCompiler = {0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
inline constexpr GUID kClsidDxcUtils = {0x6245d6af, 0x66e0, 0x48fd, {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};
inline constexpr GUID kClsidDxcValidator = {0x8ca3e215, 0xf728, 0x4cf3, {0x8c, 0xdd, 0x88, 0xaf, 0x91, 0x75, 0x87, 0xa1}};

inline constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// An IID passed to a call must name the same interface as the pointer that receives the object,
// because the void** parameter hides any mismatch from the compiler.
inline constexpr GUID kIidDxcBlob = {0x8ba5fb08, 0x5195, 0x40e2, {0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02}};
inline constexpr GUID kIidDxcBlobUtf8 = {0x3da636c9, 0xba71, 0x4024, {0xa3, 0x01, 0x30, 0xcb, 0xf1, 0x25, 0x30, 0x5b}};
inline constexpr GUID kIidDxcIncludeHandler = {0x7f61fc7d, 0x950d, 0x467f, {0xb3, 0xe3, 0x3c, 0x02, 0xfb, 0x49, 0x18, 0x7c}};
inline constexpr GUID kIidDxcUtils = {0x4605c4cb, 0x2019, 0x492a, {0xad, 0xa4, 0x65, 0xf2, 0x0b, 0xb7, 0xd6, 0x7f}};
inline constexpr GUID kIidDxcResult = {0x58346cda, 0xdde7, 0x4497, {0x94, 0x61, 0x6f, 0x87, 0xaf, 0x5e, 0x06, 0x59}};
inline constexpr GUID kIidDxcCompiler3 = {0x228b4687, 0x5a6a, 0x4730, {0x90, 0x0c, 0x97, 0x02, 0xb2, 0x20, 0x3f, 0x54}};
inline constexpr GUID kIidDxcValidator = {0xa6e82bd2, 0x1fd7, 0x4826, {0x98, 0x11, 0x28, 0x57, 0xe7, 0x97, 0xf4, 0x9a}};

// Equals Windows' CP_UTF8; meant for DxcBuffer::encoding and the code_page parameters.
inline constexpr UINT32 kCodePageUtf8 = 65001;

// DXC_OUT_KIND values used here.
inline constexpr UINT32 kOutObject = 1;
inline constexpr UINT32 kOutErrors = 2;

// DxcValidatorFlags: write the digest into the validated blob.
inline constexpr UINT32 kValidatorInPlaceEdit = 1;

// Crosses the DLL boundary by pointer, so field order and widths are fixed. It doesn't own ptr,
// whose memory must outlive the call; size is in bytes.
struct DxcBuffer {
  const void* ptr;
  SIZE_T size;
  UINT encoding;
};

struct IDxcBlob : IUnknown {
  virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};

// IUnknown fills slots 0 to 2 and IDxcBlob 3 and 4, so GetEncoding is slot 5.
struct IDxcBlobEncoding : IDxcBlob {
  virtual HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* code_page) = 0;
};

struct IDxcBlobUtf8 : IDxcBlobEncoding {
  virtual LPCSTR STDMETHODCALLTYPE GetStringPointer() = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetStringLength() = 0;
};

struct IDxcBlobWide : IDxcBlobEncoding {
  virtual LPCWSTR STDMETHODCALLTYPE GetStringPointer() = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetStringLength() = 0;
};

// Implemented on the caller's side and called back by the compiler for each include it resolves.
struct IDxcIncludeHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LoadSource(LPCWSTR file_name, IDxcBlob** source) = 0;
};

// The three methods before CreateBlob hold slots 3 to 5, which puts CreateBlob at slot 6.
struct IDxcUtils : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob* blob, UINT32 offset, UINT32 length,
                                                       IDxcBlob** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID data, UINT32 size, UINT32 code_page,
                                                         IDxcBlobEncoding** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveToBlob(LPCVOID data, IMalloc* malloc, UINT32 size, UINT32 code_page,
                                               IDxcBlobEncoding** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBlob(LPCVOID data, UINT32 size, UINT32 code_page,
                                               IDxcBlobEncoding** result) = 0;
};

// GetStatus yields two codes: its return value tells whether the query worked, and *status tells
// how the operation itself ended.
struct IDxcOperationResult : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** errors) = 0;
};

struct IDxcResult : IDxcOperationResult {
  virtual BOOL STDMETHODCALLTYPE HasOutput(UINT32 kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutput(UINT32 kind, REFIID iid, void** object, IDxcBlobWide** name) = 0;
};

// A source with errors can still return success here; the outcome is in the result's GetStatus.
struct IDxcCompiler3 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Compile(const DxcBuffer* source, LPCWSTR* arguments, UINT32 argument_count,
                                            IDxcIncludeHandler* include_handler, REFIID iid, LPVOID* result) = 0;
};

// With kValidatorInPlaceEdit the blob passed as shader is itself changed.
struct IDxcValidator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Validate(IDxcBlob* shader, UINT32 flags, IDxcOperationResult** result) = 0;
};

using DxcCreateInstanceProc = HRESULT(WINAPI*)(REFCLSID clsid, REFIID iid, LPVOID* object);

}  // namespace vantor::dxil::api
