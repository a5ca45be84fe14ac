// vantor-dxil-compile: compiles the replacement programs to signed DXIL
// containers with DXC's dxcompiler.dll, all in one process (under Wine at
// build time, where starting a process costs seconds).
//
//   vantor-dxil-compile --dxcompiler <dll> --out-dir <dir>
//       --program <name> <source> <definition or -> [--program ...]
//       -- <DXC arguments shared by every program>
//
// Each program is compiled, validated and signed by DXC's validator, and its
// digest is checked with our own container reader. Only when every program
// succeeded are the outputs written, each to <dir>/<name>.dxil through a
// temporary file renamed in place; on any failure the outputs of this set are
// removed, so no stale or partial container is left for the build to embed.
//
// Exit codes: 0 done; 70 a program failed (DXC's messages name file and
// line); 71 bad arguments, unreadable source or unwritable output; 72 the
// compiler could not be loaded.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "container.hpp"
#include "container_digest.hpp"
#include "dxc_api.hpp"

namespace {

using namespace vantor::dxil;

// Codes of our own, apart from those of a Wine that could not start the
// program, so that the build can tell which happened.
constexpr int kExitFailed = 70, kExitUsage = 71, kExitNoCompiler = 72;

// Releases a COM reference at scope end.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (object_ != nullptr) object_->Release();
  }
  T* operator->() const { return object_; }
  T* get() const { return object_; }
  T** put() { return &object_; }
  void** put_void() { return reinterpret_cast<void**>(&object_); }

 private:
  T* object_ = nullptr;
};

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
  wide.resize(length - 1);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
  text.resize(length - 1);
  return text;
}

// The build hands Unix paths; under Wine, Windows calls reach them through the
// Z: drive. Windows paths pass unchanged.
std::wstring WindowsPath(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.size() > 1 && path[0] == L'\\' && path[1] != L'\\') path = L"Z:" + path;
  return path;
}

bool ReadFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
  HANDLE file = CreateFileW(WindowsPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (1LL << 30);
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ok = bytes.empty() || (::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                           read == bytes.size());
  }
  CloseHandle(file);
  return ok;
}

// Writes through a temporary file renamed over the target: a reader sees the
// old file or the whole new one, never a part.
bool WriteFileAtomically(const std::wstring& path, const void* data, size_t size) {
  const std::wstring target = WindowsPath(path);
  const std::wstring temporary = target + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size &&
                  FlushFileBuffers(file);
  CloseHandle(file);
  if (!ok || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

// Resolves #include for DXC: reads the file it names (DXC joins the including
// file's folder or an -I folder with the name) and says "not found" otherwise,
// so that DXC tries its next candidate and reports a missing file itself.
class IncludeHandler final : public api::IDxcIncludeHandler {
 public:
  explicit IncludeHandler(api::IDxcUtils* utils) : utils_(utils) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, api::kIidDxcIncludeHandler) || IsEqualGUID(iid, api::kIidUnknown)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the driver's stack for the whole run.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE LoadSource(LPCWSTR file_name, api::IDxcBlob** source) override {
    *source = nullptr;
    std::vector<uint8_t> bytes;
    if (file_name == nullptr || !ReadFile(file_name, bytes)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    api::IDxcBlobEncoding* blob = nullptr;
    const HRESULT result =
        utils_->CreateBlob(bytes.data(), static_cast<UINT32>(bytes.size()), api::kCodePageUtf8, &blob);
    if (FAILED(result)) return result;
    *source = blob;
    return S_OK;
  }

 private:
  api::IDxcUtils* utils_;
};

struct Program {
  std::string name;
  std::string source;
  std::string definition;  // "-" for none
  std::vector<uint8_t> container;
};

struct Options {
  std::string compiler;
  std::string out_dir;
  std::vector<Program> programs;
  std::vector<std::string> shared_arguments;
};

bool ParseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dxcompiler" && i + 1 < argc) {
      options.compiler = argv[++i];
    } else if (arg == "--out-dir" && i + 1 < argc) {
      options.out_dir = argv[++i];
    } else if (arg == "--program" && i + 3 < argc) {
      options.programs.push_back(Program{argv[i + 1], argv[i + 2], argv[i + 3], {}});
      i += 3;
    } else if (arg == "--") {
      options.shared_arguments.assign(argv + i + 1, argv + argc);
      break;
    } else {
      std::fprintf(stderr, "vantor-dxil-compile: unknown or incomplete argument '%s'\n", arg.c_str());
      return false;
    }
  }
  if (options.compiler.empty() || options.out_dir.empty() || options.programs.empty()) {
    std::fprintf(stderr, "vantor-dxil-compile: needs --dxcompiler, --out-dir and at least one --program\n");
    return false;
  }
  return true;
}

std::wstring OutputPath(const Options& options, const Program& program) {
  return Widen(options.out_dir + "/" + program.name + ".dxil");
}

struct Compiler {
  Ref<api::IDxcUtils> utils;
  Ref<api::IDxcCompiler3> compiler;
  Ref<api::IDxcValidator> validator;
};

bool LoadCompiler(const std::string& path, Compiler& dxc) {
  HMODULE module = LoadLibraryW(WindowsPath(Widen(path)).c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "vantor-dxil-compile: cannot load the compiler %s (Windows error %lu)\n", path.c_str(),
                 GetLastError());
    return false;
  }
  auto create = reinterpret_cast<api::DxcCreateInstanceProc>(
      reinterpret_cast<void*>(GetProcAddress(module, "DxcCreateInstance")));
  if (create == nullptr) {
    std::fprintf(stderr, "vantor-dxil-compile: %s exports no DxcCreateInstance\n", path.c_str());
    return false;
  }
  struct Wanted {
    const GUID& clsid;
    const GUID& iid;
    void** object;
    const char* what;
  } wanted[] = {{api::kClsidDxcUtils, api::kIidDxcUtils, dxc.utils.put_void(), "utilities"},
                {api::kClsidDxcCompiler, api::kIidDxcCompiler3, dxc.compiler.put_void(), "compiler"},
                {api::kClsidDxcValidator, api::kIidDxcValidator, dxc.validator.put_void(), "validator"}};
  for (const Wanted& w : wanted) {
    const HRESULT result = create(w.clsid, w.iid, w.object);
    if (FAILED(result) || *w.object == nullptr) {
      std::fprintf(stderr, "vantor-dxil-compile: %s gives no %s (HRESULT 0x%08lx)\n", path.c_str(), w.what,
                   static_cast<unsigned long>(result));
      return false;
    }
  }
  return true;
}

// DXC's messages name files by the Windows paths the driver gave it; under
// Wine those are Z: paths, written back here as the Unix paths of the build.
std::string UnixPaths(std::string text) {
  for (size_t at = text.find("Z:\\"); at != std::string::npos; at = text.find("Z:\\", at)) {
    text.erase(at, 2);
    for (size_t i = at; i < text.size() && text[i] != ':' && text[i] != '\n' && text[i] != ' '; ++i) {
      if (text[i] == '\\') text[i] = '/';
    }
  }
  return text;
}

void PrintMessages(const char* text, size_t length) {
  if (length == 0) return;
  const std::string messages = UnixPaths(std::string(text, length));
  std::fputs(messages.c_str(), stderr);
  if (messages.back() != '\n') std::fputc('\n', stderr);
}

// Compiles, validates and signs one program; prints why when it fails.
bool Build(Compiler& dxc, IncludeHandler& includes, const Options& options, Program& program) {
  const std::string label = program.name + " (" + program.source +
                            (program.definition == "-" ? std::string() : ", " + program.definition) + ")";
  std::vector<uint8_t> source;
  if (!ReadFile(Widen(program.source), source)) {
    std::fprintf(stderr, "vantor-dxil-compile: %s: cannot read the source\n", label.c_str());
    return false;
  }
  // DXC names the main file as given here in its messages and resolves
  // includes relative to it.
  std::vector<std::wstring> arguments = {WindowsPath(Widen(program.source))};
  if (program.definition != "-") {
    arguments.push_back(L"-D");
    arguments.push_back(Widen(program.definition));
  }
  for (const std::string& argument : options.shared_arguments) {
    const bool follows_include = !arguments.empty() && arguments.back() == L"-I";
    arguments.push_back(follows_include ? WindowsPath(Widen(argument)) : Widen(argument));
  }
  std::vector<LPCWSTR> argument_pointers;
  for (const std::wstring& argument : arguments) argument_pointers.push_back(argument.c_str());

  const api::DxcBuffer buffer{source.data(), source.size(), api::kCodePageUtf8};
  Ref<api::IDxcResult> result;
  HRESULT hr = dxc.compiler->Compile(&buffer, argument_pointers.data(), static_cast<UINT32>(argument_pointers.size()),
                                     &includes, api::kIidDxcResult, result.put_void());
  if (FAILED(hr) || result.get() == nullptr) {
    std::fprintf(stderr, "vantor-dxil-compile: %s: the compiler failed to run (HRESULT 0x%08lx)\n", label.c_str(),
                 static_cast<unsigned long>(hr));
    return false;
  }
  HRESULT status = E_FAIL;
  result->GetStatus(&status);
  Ref<api::IDxcBlobUtf8> messages;
  if (result->HasOutput(api::kOutErrors)) {
    result->GetOutput(api::kOutErrors, api::kIidDxcBlobUtf8, messages.put_void(), nullptr);
  }
  const bool has_messages = messages.get() != nullptr && messages->GetStringLength() > 0;
  if (FAILED(status)) {
    std::fprintf(stderr, "vantor-dxil-compile: %s: compile error:\n", label.c_str());
    if (has_messages) PrintMessages(messages->GetStringPointer(), messages->GetStringLength());
    return false;
  }
  if (has_messages) {  // warnings
    std::fprintf(stderr, "vantor-dxil-compile: %s: warnings:\n", label.c_str());
    PrintMessages(messages->GetStringPointer(), messages->GetStringLength());
  }
  Ref<api::IDxcBlob> object;
  if (result->HasOutput(api::kOutObject)) result->GetOutput(api::kOutObject, api::kIidDxcBlob, object.put_void(), nullptr);
  if (object.get() == nullptr || object->GetBufferSize() == 0) {
    std::fprintf(stderr, "vantor-dxil-compile: %s: the compiler returned an empty blob\n", label.c_str());
    return false;
  }

  // The validator writes its digest into the blob when it accepts the program.
  Ref<api::IDxcOperationResult> validation;
  hr = dxc.validator->Validate(object.get(), api::kValidatorInPlaceEdit, validation.put());
  HRESULT validation_status = E_FAIL;
  if (SUCCEEDED(hr) && validation.get() != nullptr) validation->GetStatus(&validation_status);
  if (FAILED(validation_status)) {
    std::fprintf(stderr, "vantor-dxil-compile: %s: the validator rejected the program (HRESULT 0x%08lx)\n",
                 label.c_str(), static_cast<unsigned long>(FAILED(hr) ? hr : validation_status));
    Ref<api::IDxcBlobEncoding> errors;
    if (validation.get() != nullptr && SUCCEEDED(validation->GetErrorBuffer(errors.put())) && errors.get() != nullptr) {
      PrintMessages(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    }
    return false;
  }

  const auto* bytes = static_cast<const uint8_t*>(object->GetBufferPointer());
  program.container.assign(bytes, bytes + object->GetBufferSize());
  std::string error;
  const auto container = ReadContainer(program.container, error);
  if (!container) {
    std::fprintf(stderr, "vantor-dxil-compile: %s: not a well-formed container: %s\n", label.c_str(), error.c_str());
    return false;
  }
  if (container->digest == Digest{} || container->digest != ContainerDigest(program.container)) {
    std::fprintf(stderr, "vantor-dxil-compile: %s: the container is not signed (digest %s)\n", label.c_str(),
                 container->digest == Digest{} ? "zero" : "wrong");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options)) return kExitUsage;

  Compiler dxc;
  if (!LoadCompiler(options.compiler, dxc)) return kExitNoCompiler;
  IncludeHandler includes(dxc.utils.get());

  bool all_built = true;
  for (Program& program : options.programs) all_built = Build(dxc, includes, options, program) && all_built;

  if (!all_built) {
    for (const Program& program : options.programs) DeleteFileW(WindowsPath(OutputPath(options, program)).c_str());
    std::fprintf(stderr, "vantor-dxil-compile: no program written\n");
    return kExitFailed;
  }
  for (const Program& program : options.programs) {
    if (!WriteFileAtomically(OutputPath(options, program), program.container.data(), program.container.size())) {
      std::fprintf(stderr, "vantor-dxil-compile: cannot write %s\n", Narrow(OutputPath(options, program)).c_str());
      for (const Program& written : options.programs) DeleteFileW(WindowsPath(OutputPath(options, written)).c_str());
      return kExitUsage;
    }
  }
  return 0;
}
