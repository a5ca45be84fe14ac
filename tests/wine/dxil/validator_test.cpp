// DXC's own validator (the dxcompiler.dll the build used) on the seven
// embedded containers: it accepts each, its signature of a copy with the
// digest zeroed is the digest the container carries, and it refuses a
// container whose pipeline state part no longer matches the program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container.hpp"
#include "dxc_api.hpp"
#include "tests/wine/dxil/dxil_files.hpp"
#include "tests/wine/wine_paths.hpp"

namespace {

namespace api = vantor::dxil::api;
using vantor::dxil_tests::DxilPath;
using vantor::dxil_tests::Environment;
using vantor::dxil_tests::kProgramNames;
using vantor::dxil_tests::ReadBytes;

// A blob over bytes we own, so that the validator's in-place signature lands
// in them.
class ByteBlob final : public api::IDxcBlob {
 public:
  explicit ByteBlob(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, api::kIidDxcBlob) || IsEqualGUID(iid, api::kIidUnknown)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class Validator : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path = Environment("VANTOR_DXCOMPILER");
    module_ = LoadLibraryW(vantor::wine_tests::WindowsPath(path.c_str()).c_str());
    ASSERT_NE(module_, nullptr) << "cannot load " << path;
    auto create = reinterpret_cast<api::DxcCreateInstanceProc>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DxcCreateInstance")));
    ASSERT_NE(create, nullptr);
    ASSERT_EQ(create(api::kClsidDxcValidator, api::kIidDxcValidator, reinterpret_cast<void**>(&validator_)), S_OK);
  }
  static void TearDownTestSuite() {
    if (validator_ != nullptr) validator_->Release();
    validator_ = nullptr;
  }

  // The validator's verdict, and its messages when it refuses.
  static HRESULT Validate(ByteBlob& blob, UINT32 flags, std::string& messages) {
    api::IDxcOperationResult* result = nullptr;
    HRESULT status = validator_->Validate(&blob, flags, &result);
    if (result != nullptr) {
      result->GetStatus(&status);
      api::IDxcBlobEncoding* errors = nullptr;
      if (SUCCEEDED(result->GetErrorBuffer(&errors)) && errors != nullptr) {
        messages.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
        errors->Release();
      }
      result->Release();
    }
    return status;
  }

  static inline HMODULE module_ = nullptr;
  static inline api::IDxcValidator* validator_ = nullptr;
};

TEST_F(Validator, AcceptsEachProgramAndSignsItAsEmbedded) {
  for (const char* name : kProgramNames) {
    const auto bytes = ReadBytes(DxilPath(name));
    ASSERT_FALSE(bytes.empty()) << name;
    ByteBlob as_built(bytes);
    std::string messages;
    EXPECT_EQ(Validate(as_built, 0, messages), S_OK) << name << ": " << messages;

    auto zeroed = bytes;
    std::memset(zeroed.data() + 4, 0, 16);
    ByteBlob resigned(zeroed);
    ASSERT_EQ(Validate(resigned, api::kValidatorInPlaceEdit, messages), S_OK) << name << ": " << messages;
    EXPECT_EQ(resigned.bytes(), bytes) << name << ": the validator signs it differently";
  }
}

TEST_F(Validator, RefusesAProgramWhosePipelineStateWasChanged) {
  auto bytes = ReadBytes(DxilPath("CompositeBlur"));
  std::string error;
  const auto container = vantor::dxil::ReadContainer(bytes, error);
  ASSERT_TRUE(container) << error;
  const auto& psv = *container->Find(vantor::dxil::FourCC("PSV0"));
  // Thread-group width 8 -> 16 in the pipeline state part only.
  constexpr size_t kThreadGroupX = 4 + 36;
  ASSERT_EQ(bytes[psv.offset + kThreadGroupX], 8);
  bytes[psv.offset + kThreadGroupX] = 16;
  ByteBlob changed(bytes);
  std::string messages;
  EXPECT_TRUE(FAILED(Validate(changed, 0, messages)));
  EXPECT_FALSE(messages.empty());
}

}  // namespace
