// vantor_wine_bench.exe: the Windows add-on's hot path, timed where players run
// it. It is the test host (the host's exports are exports of this executable;
// the device and command lists reach the add-on as objects of the MSVC-ABI host,
// as in the Wine tests), loads the real vantor-halcyon2.addon64 and times, with QueryPerformanceCounter
// over many repetitions of a batch of calls:
//
//   attach       LoadLibrary + FreeLibrary of the add-on against the same of a
//                DLL that does nothing
//   draw         every draw handler the add-on registered, for a draw whose
//                pipeline matches nothing, on one thread and on two threads
//                recording at once (each on its own command list)
//   dispatch     every dispatch handler, for a dispatch of a colour-table
//                builder the add-on replaces (its push of the 19 injected
//                values included), on one thread and on two
//   pipeline     create_pipeline + init_pipeline of a compute pipeline whose
//                program is 10 KiB or 1 MiB (the add-on hashes the program),
//                with the hash alone and zlib's crc32 of the same bytes
//
// Each figure is the median over the repetitions with the 10th and 90th
// percentiles; "x empty" is the ratio to an empty handler of the same
// signature measured right after each batch by the same thread. Heap
// allocations are counted by replacing the add-on's imports of the heap
// functions (malloc, HeapAlloc, RtlAllocateHeap and the like) with counting
// wrappers.
//
//   vantor_wine_bench.exe [--quick] ADDON NULL_DLL
//
// --quick runs one short repetition of everything (a smoke run). Prints a
// table, then one "result" line per figure for scripts/bench.sh.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/lean_command_list.hpp"
#include "host/host.hpp"
#include "testhost/events.hpp"
#include "testhost/exposed.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "utils/shader/shader_hash.hpp"

namespace {

namespace host = vantor::host;
namespace testhost = vantor::testhost;
using host::Event;
using vantor::bench::LeanCommandList;

// ---- timing ------------------------------------------------------------------

double NsPerTick() {
  LARGE_INTEGER f;
  ::QueryPerformanceFrequency(&f);
  return 1e9 / static_cast<double>(f.QuadPart);
}
const double kNsPerTick = NsPerTick();

int64_t Now() {
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return t.QuadPart;
}

struct Summary {
  double median = 0, p10 = 0, p90 = 0;
};

Summary Summarise(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<size_t>(std::lround(q * static_cast<double>(v.size() - 1)))]; };
  return {at(0.5), at(0.1), at(0.9)};
}

// ---- allocation count ----------------------------------------------------------
// The add-on's imports of the heap functions are replaced by wrappers that
// count while `counting` is set and then call the original.

std::atomic<bool> counting{false};
std::atomic<uint64_t> allocations{0};
void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

#define VANTOR_COUNTING_HOOK(name, ret, params, args)   \
  using name##_type = ret(WINAPI*) params;              \
  name##_type real_##name = nullptr;                    \
  ret WINAPI counting_##name params {                   \
    Count();                                            \
    return real_##name args;                            \
  }
VANTOR_COUNTING_HOOK(malloc, void*, (size_t n), (n))
VANTOR_COUNTING_HOOK(calloc, void*, (size_t n, size_t s), (n, s))
VANTOR_COUNTING_HOOK(realloc, void*, (void* p, size_t n), (p, n))
VANTOR_COUNTING_HOOK(_aligned_malloc, void*, (size_t n, size_t a), (n, a))
VANTOR_COUNTING_HOOK(_aligned_realloc, void*, (void* p, size_t n, size_t a), (p, n, a))
VANTOR_COUNTING_HOOK(_strdup, char*, (const char* s), (s))
VANTOR_COUNTING_HOOK(_wcsdup, wchar_t*, (const wchar_t* s), (s))
VANTOR_COUNTING_HOOK(HeapAlloc, LPVOID, (HANDLE h, DWORD f, SIZE_T n), (h, f, n))
VANTOR_COUNTING_HOOK(HeapReAlloc, LPVOID, (HANDLE h, DWORD f, LPVOID p, SIZE_T n), (h, f, p, n))
VANTOR_COUNTING_HOOK(RtlAllocateHeap, PVOID, (PVOID h, ULONG f, SIZE_T n), (h, f, n))
VANTOR_COUNTING_HOOK(RtlReAllocateHeap, PVOID, (PVOID h, ULONG f, PVOID p, SIZE_T n), (h, f, p, n))
VANTOR_COUNTING_HOOK(LocalAlloc, HLOCAL, (UINT f, SIZE_T n), (f, n))
VANTOR_COUNTING_HOOK(GlobalAlloc, HGLOBAL, (UINT f, SIZE_T n), (f, n))
VANTOR_COUNTING_HOOK(VirtualAlloc, LPVOID, (LPVOID p, SIZE_T n, DWORD t, DWORD f), (p, n, t, f))
#undef VANTOR_COUNTING_HOOK

struct Hook {
  const char* name;
  void* wrapper;
  void** original;
};
#define VANTOR_HOOK(name) {#name, reinterpret_cast<void*>(&counting_##name), reinterpret_cast<void**>(&real_##name)}
const Hook kHooks[] = {VANTOR_HOOK(malloc),        VANTOR_HOOK(calloc),          VANTOR_HOOK(realloc),
                       VANTOR_HOOK(_aligned_malloc), VANTOR_HOOK(_aligned_realloc), VANTOR_HOOK(_strdup),
                       VANTOR_HOOK(_wcsdup),       VANTOR_HOOK(HeapAlloc),       VANTOR_HOOK(HeapReAlloc),
                       VANTOR_HOOK(RtlAllocateHeap), VANTOR_HOOK(RtlReAllocateHeap), VANTOR_HOOK(LocalAlloc),
                       VANTOR_HOOK(GlobalAlloc),   VANTOR_HOOK(VirtualAlloc)};
#undef VANTOR_HOOK

// Replaces the module's imports named in kHooks; returns the names replaced.
std::vector<std::string> HookHeapImports(HMODULE module) {
  std::vector<std::string> hooked;
  auto* base = reinterpret_cast<uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return hooked;
  for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name != 0;
       ++desc) {
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + desc->FirstThunk);
    const auto* name_thunk = reinterpret_cast<const IMAGE_THUNK_DATA64*>(
        base + (desc->OriginalFirstThunk != 0 ? desc->OriginalFirstThunk : desc->FirstThunk));
    for (; name_thunk->u1.AddressOfData != 0; ++name_thunk, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL64(name_thunk->u1.Ordinal)) continue;
      const char* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name_thunk->u1.AddressOfData)->Name;
      for (const Hook& hook : kHooks) {
        if (std::strcmp(name, hook.name) != 0) continue;
        DWORD old = 0;
        ::VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE, &old);
        *hook.original = reinterpret_cast<void*>(slot->u1.Function);
        slot->u1.Function = reinterpret_cast<ULONGLONG>(hook.wrapper);
        ::VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), old, &old);
        hooked.push_back(std::string(reinterpret_cast<const char*>(base + desc->Name)) + "!" + name);
      }
    }
  }
  return hooked;
}

// ---- the handlers --------------------------------------------------------------

using DrawHandler = host::EventHandler<Event::draw>;
using DispatchHandler = host::EventHandler<Event::dispatch>;
using CreatePipelineHandler = host::EventHandler<Event::create_pipeline>;
using InitPipelineHandler = host::EventHandler<Event::init_pipeline>;

volatile uLong crc_sink = 0;

bool EmptyDraw(host::CommandList*, uint32_t, uint32_t, uint32_t, uint32_t) { return false; }
bool EmptyDispatch(host::CommandList*, uint32_t, uint32_t, uint32_t) { return false; }
DrawHandler volatile empty_draw = &EmptyDraw;
DispatchHandler volatile empty_dispatch = &EmptyDispatch;

// A fixed copy of an event's handler list: calling it allocates nothing.
template <class Handler>
struct Handlers {
  Handler list[16] = {};
  size_t count = 0;
  Handlers(const testhost::TestHost& th, Event event) {
    for (void* h : th.Handlers(static_cast<uint32_t>(event))) {
      if (count < 16) list[count++] = reinterpret_cast<Handler>(h);
    }
  }
  template <class... A>
  bool Call(A... args) const {
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
      if constexpr (std::is_void_v<decltype(list[i](args...))>) {
        list[i](args...);
      } else {
        any = list[i](args...) || any;
      }
    }
    return any;
  }
};

// The game's colour-table builder without grading tables, replaced by the add-on.
constexpr uint32_t kBuilderHash = 0xfed0b2e8;

struct Scene {
  testhost::TestHost& th;
  testhost::FakeDevice device{host::device_api::d3d12};
  LeanCommandList lists[2] = {LeanCommandList(&device), LeanCommandList(&device)};
  // What the add-on is handed for them: the MSVC-ABI host's objects, whose
  // methods forward to these (testhost::Exposed), looked up once.
  host::Device* exposed_device = nullptr;
  host::CommandList* exposed_lists[2] = {nullptr, nullptr};
  host::pipeline_layout tone_map{}, other{};
  std::vector<uint8_t> builder_code, vertex_code, pixel_code;
  host::pipeline builder{}, graphics{};

  explicit Scene(testhost::TestHost& host) : th(host) {
    testhost::Fire<Event::init_device>(th, static_cast<host::Device*>(&device));
    for (LeanCommandList& list : lists) testhost::Fire<Event::init_command_list>(th, static_cast<host::CommandList*>(&list));
    const host::descriptor_range range{0, 0, 0, 1, host::shader_stage::all, 1,
                                       host::descriptor_type::texture_shader_resource_view};
    const host::pipeline_layout_param table(host::pipeline_layout_param_type::descriptor_table, 1, &range);
    std::vector<host::pipeline_layout_param> params(6, table);
    params[0] = host::pipeline_layout_param(host::constant_range{0, 15, 0, 24, host::shader_stage::compute});
    tone_map = testhost::GameCreatePipelineLayout(th, device, params);
    other = testhost::GameCreatePipelineLayout(
        th, device, {host::pipeline_layout_param(host::constant_range{0, 2, 0, 52, host::shader_stage::all}), table});

    builder_code = testhost::ShaderCodeWithCrc(kBuilderHash);
    host::shader_desc compute{builder_code.data(), builder_code.size(), nullptr, 0, nullptr, nullptr};
    builder = testhost::GameCreatePipeline(
        th, device, tone_map, {host::pipeline_subobject{host::pipeline_subobject_type::compute_shader, 1, &compute}});
    vertex_code = testhost::ShaderCodeWithCrc(0x0badf00d);
    pixel_code = testhost::ShaderCodeWithCrc(0x0ddba11);
    host::shader_desc vs{vertex_code.data(), vertex_code.size(), nullptr, 0, nullptr, nullptr};
    host::shader_desc ps{pixel_code.data(), pixel_code.size(), nullptr, 0, nullptr, nullptr};
    graphics = testhost::GameCreatePipeline(th, device, other,
                                            {host::pipeline_subobject{host::pipeline_subobject_type::vertex_shader, 1, &vs},
                                             host::pipeline_subobject{host::pipeline_subobject_type::pixel_shader, 1, &ps}});
    for (LeanCommandList& list : lists) {
      auto* cmd = static_cast<host::CommandList*>(&list);
      testhost::Fire<Event::bind_pipeline>(th, cmd, host::pipeline_stage::all_graphics, graphics);
      testhost::Fire<Event::bind_pipeline>(th, cmd, host::pipeline_stage::compute_shader, builder);
    }
    exposed_device = testhost::Exposed(static_cast<host::Device*>(&device));
    for (int i = 0; i < 2; ++i) exposed_lists[i] = testhost::Exposed(static_cast<host::CommandList*>(&lists[i]));
  }
};

// ---- measurement -----------------------------------------------------------------

struct Settings {
  int repetitions = 201;
  // Calls per batch: as many as take about this long (at least 16), so that
  // most batches run between two preemptions on a loaded machine.
  double batch_ns = 50e3;
  int max_batch = 20000;
  int attach_repetitions = 15;
  int pipeline_repetitions = 41;
};

struct Row {
  std::string name;
  int threads = 1;
  Summary ns, empty_ns, ratio;
  int batch = 0;
  double allocations_per_call = 0;
  uint64_t first_list_calls = 0;  // calls made on the first command list
  // Each thread's median: the two cores of a virtual machine need not be
  // equally fast, and the overall median of two threads lies between theirs.
  std::vector<double> thread_medians;
};

// A reusable spinning barrier for the measuring threads.
class SpinBarrier {
 public:
  explicit SpinBarrier(int parties) : parties_(parties) {}
  void Wait() {
    const int generation = generation_.load();
    if (arrived_.fetch_add(1) + 1 == parties_) {
      arrived_.store(0);
      generation_.fetch_add(1);
    } else {
      while (generation_.load() == generation) std::this_thread::yield();
    }
  }

 private:
  const int parties_;
  std::atomic<int> arrived_{0};
  std::atomic<int> generation_{0};
};

constexpr int kEstimateCalls = 256;  // calls that time a first estimate, on thread 0

// Times `call(list)` against `empty(list)` on `threads` threads at once, each
// with its own command list. Every thread calls once before counting starts,
// so that the per-thread state the add-on keeps is made first.
template <class Call, class Empty>
Row Measure(const char* name, Scene& scene, int threads, const Settings& s, Call call, Empty empty) {
  std::vector<double> ns(size_t(threads) * s.repetitions), empty_ns(ns.size()), ratios(ns.size());
  SpinBarrier barrier(threads);
  int batch = s.max_batch;
  auto run = [&](int thread) {
    host::CommandList* list = scene.exposed_lists[thread];
    call(list);
    if (thread == 0) {  // the batch size, from a first estimate of the call's time
      const int64_t t0 = Now();
      for (int i = 0; i < kEstimateCalls; ++i) call(list);
      const double estimate = static_cast<double>(Now() - t0) * kNsPerTick / kEstimateCalls;
      batch = std::clamp(static_cast<int>(s.batch_ns / std::max(estimate, 0.1)), 16, s.max_batch);
    }
    barrier.Wait();
    if (thread == 0) {
      allocations.store(0);
      counting.store(true);
    }
    barrier.Wait();
    for (int r = 0; r < s.repetitions; ++r) {
      barrier.Wait();
      const int64_t t0 = Now();
      for (int i = 0; i < batch; ++i) call(list);
      const int64_t t1 = Now();
      for (int i = 0; i < batch; ++i) empty(list);
      const int64_t t2 = Now();
      const size_t at = size_t(thread) * s.repetitions + r;
      ns[at] = static_cast<double>(t1 - t0) * kNsPerTick / batch;
      empty_ns[at] = static_cast<double>(t2 - t1) * kNsPerTick / batch;
      ratios[at] = ns[at] / std::max(empty_ns[at], 1e-3);
    }
    barrier.Wait();
    if (thread == 0) counting.store(false);
  };
  std::vector<std::thread> others;
  for (int t = 1; t < threads; ++t) others.emplace_back(run, t);
  run(0);
  for (std::thread& t : others) t.join();
  Row row;
  row.name = name;
  row.threads = threads;
  row.ns = Summarise(ns);
  row.empty_ns = Summarise(empty_ns);
  row.ratio = Summarise(ratios);
  for (int t = 0; t < threads; ++t)
    row.thread_medians.push_back(
        Summarise(std::vector<double>(ns.begin() + ptrdiff_t(t) * s.repetitions, ns.begin() + ptrdiff_t(t + 1) * s.repetitions)).median);
  row.batch = batch;
  row.first_list_calls = 1 + kEstimateCalls + uint64_t(s.repetitions) * uint64_t(batch);  // thread 0's, as `run` makes them
  row.allocations_per_call =
      static_cast<double>(allocations.load()) / (double(threads) * s.repetitions * double(batch));
  return row;
}

void PrintRow(const Row& r) {
  std::string per_thread;
  if (r.thread_medians.size() > 1) {
    per_thread = "; per thread";
    for (size_t t = 0; t < r.thread_medians.size(); ++t) {
      char text[32];
      std::snprintf(text, sizeof text, "%s %.1f", t == 0 ? "" : " /", r.thread_medians[t]);
      per_thread += text;
    }
    per_thread += " ns";
  }
  std::printf("%-34s %7d %10.1f %10.1f %10.1f %10.2f %9.2f %9.2f %12.4f%s\n", r.name.c_str(), r.threads, r.ns.median,
              r.ns.p10, r.ns.p90, r.empty_ns.median, r.ratio.median, r.ratio.p90, r.allocations_per_call,
              per_thread.c_str());
  std::printf("result\twine\t%s, %d thread%s\t%.1f ns, %.2fx empty\tp10-p90 %.1f-%.1f ns; %.4f allocations per call%s\n",
              r.name.c_str(), r.threads, r.threads == 1 ? "" : "s", r.ns.median, r.ratio.median, r.ns.p10, r.ns.p90,
              r.allocations_per_call, per_thread.c_str());
}

// Median time of LoadLibraryW + FreeLibrary of `path`, interleaved by the caller.
double LoadAndFree(const std::wstring& path, bool& ok) {
  const int64_t t0 = Now();
  HMODULE module = ::LoadLibraryW(path.c_str());
  if (module == nullptr) {
    ok = false;
    return 0;
  }
  ::FreeLibrary(module);
  return static_cast<double>(Now() - t0) * kNsPerTick;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Settings s;
  std::vector<std::wstring> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--quick") == 0) {
      s = Settings{1, 10e3, 200, 1, 2};
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "usage: vantor_wine_bench.exe [--quick] ADDON NULL_DLL\n");
    return 2;
  }
  const std::wstring& addon = paths[0];
  const std::wstring& null_dll = paths[1];
  testhost::TestHost th;

  // Attach: load and unload, the add-on and the DLL that does nothing in turn.
  bool ok = true;
  std::vector<double> addon_load, null_load, load_ratio;
  LoadAndFree(addon, ok);  // the first load also maps the file: not counted
  LoadAndFree(null_dll, ok);
  for (int r = 0; r < s.attach_repetitions && ok; ++r) {
    null_load.push_back(LoadAndFree(null_dll, ok));
    addon_load.push_back(LoadAndFree(addon, ok));
    load_ratio.push_back(addon_load.back() / std::max(null_load.back(), 1.0));
  }
  if (!ok) {
    std::fprintf(stderr, "vantor_wine_bench: cannot load %s or %s (error %lu)\n", Narrow(addon).c_str(),
                 Narrow(null_dll).c_str(), ::GetLastError());
    return 1;
  }

  HMODULE module = ::LoadLibraryW(addon.c_str());
  if (module == nullptr || !th.IsRegistered(module)) {
    std::fprintf(stderr, "vantor_wine_bench: the add-on did not register with the host\n");
    return 1;
  }
  const std::vector<std::string> hooked = HookHeapImports(module);
  Scene scene(th);
  const Handlers<DrawHandler> draw(th, Event::draw);
  const Handlers<DispatchHandler> dispatch(th, Event::dispatch);
  const Handlers<CreatePipelineHandler> create(th, Event::create_pipeline);
  const Handlers<InitPipelineHandler> init(th, Event::init_pipeline);

  std::printf("Windows add-on under Wine: %s, host objects %s\n", Narrow(addon).c_str(),
              testhost::ThroughMsvcHost() ? "of the MSVC-ABI host" : "of the fakes themselves");
  std::printf("handlers registered: draw %zu, dispatch %zu, create_pipeline %zu, init_pipeline %zu\n", draw.count,
              dispatch.count, create.count, init.count);
  std::printf("heap imports counted:");
  for (const std::string& h : hooked) std::printf(" %s", h.c_str());
  std::printf("\n\n");

  const Summary addon_ms = Summarise(addon_load), null_ms = Summarise(null_load), ratio = Summarise(load_ratio);
  std::printf("attach (LoadLibrary + FreeLibrary, %d times): add-on %.2f ms (p10 %.2f, p90 %.2f), "
              "DLL that does nothing %.3f ms: %.1fx\n\n",
              s.attach_repetitions, addon_ms.median * 1e-6, addon_ms.p10 * 1e-6, addon_ms.p90 * 1e-6,
              null_ms.median * 1e-6, ratio.median);
  std::printf("result\twine\tattach (load + unload) vs a DLL that does nothing\t%.2f ms, %.1fx\tnull DLL %.3f ms\n",
              addon_ms.median * 1e-6, ratio.median, null_ms.median * 1e-6);

  std::printf("%-34s %7s %10s %10s %10s %10s %9s %9s %12s\n", "path (ns per call)", "threads", "median", "p10", "p90",
              "empty", "x empty", "p90 x", "allocs/call");
  auto empty_draw_call = [](host::CommandList* list) { return empty_draw(list, 3, 1, 0, 0); };
  auto empty_dispatch_call = [](host::CommandList* list) { return empty_dispatch(list, 8, 8, 1); };
  double empty_call_ns = 0;
  for (int threads : {1, 2}) {
    const Row row = Measure("empty handler", scene, threads, s, empty_draw_call, empty_draw_call);
    if (threads == 1) empty_call_ns = row.ns.median;
    PrintRow(row);
  }
  if (draw.count == 0) {
    std::printf("%-34s no draw handler registered by the add-on\n", "draw matching nothing");
    std::printf("result\twine\tdraw matching nothing\tnot measured\tthe add-on registered no draw handler\n");
  } else {
    for (int threads : {1, 2}) {
      PrintRow(Measure("draw matching nothing", scene, threads, s,
                       [&](host::CommandList* list) { return draw.Call(list, 3u, 1u, 0u, 0u); }, empty_draw_call));
    }
  }
  if (dispatch.count == 0) {
    std::printf("%-34s no dispatch handler registered by the add-on\n", "matched builder dispatch");
    std::printf("result\twine\tmatched builder dispatch + push\tnot measured\tthe add-on registered no dispatch "
                "handler (built without its replacement programs)\n");
  } else {
    // Counted from the rows, not by the timed calls: a counter written by one
    // thread beside what the other reads at every call would be timed too.
    uint64_t calls = 0;
    for (LeanCommandList& list : scene.lists) list.pushes = 0;
    for (int threads : {1, 2}) {
      const Row row = Measure("matched builder dispatch + push", scene, threads, s,
                              [&](host::CommandList* list) { return dispatch.Call(list, 8u, 8u, 1u); },
                              empty_dispatch_call);
      calls += row.first_list_calls;
      PrintRow(row);
    }
    const LeanCommandList& first = scene.lists[0];
    std::printf("  pushes per matched dispatch (first list): %.3f, values in the last push: %u\n",
                static_cast<double>(first.pushes) / static_cast<double>(calls), first.last_push_count);
  }

  // Pipeline creation: create_pipeline + init_pipeline handlers of a compute
  // pipeline with a program of the given size (its own bytes each size).
  // The creation hashes the program (create_pipeline, init_pipeline); beside
  // it the hash alone (the add-on's code, linked into this program) and zlib's.
  const char* implementation =
      vantor::utils::shader::ChosenImplementation() == vantor::utils::shader::HashImplementation::carryless
          ? "carry-less multiply"
          : "slice-by-8";
  std::printf("\n%-34s %10s %10s %10s %10s %10s %12s %12s\n", "pipeline creation", "median us", "p10 us", "p90 us",
              "GB/s", "hash GB/s", "crc32 GB/s", "allocs/call");
  const Handlers<host::EventHandler<Event::destroy_pipeline>> destroy(th, Event::destroy_pipeline);
  std::mt19937 rng(7);
  for (size_t size : {size_t{10} << 10, size_t{1} << 20}) {
    std::vector<uint8_t> prefix(size - 4);
    for (uint8_t& b : prefix) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> code = testhost::ShaderCodeWithCrc(0x5eed0000u + uint32_t(size >> 10), prefix);
    std::vector<double> ns, crc_ns, hash_ns;
    uint64_t allocated = 0;
    for (int r = 0; r < s.pipeline_repetitions; ++r) {
      host::shader_desc desc{code.data(), code.size(), nullptr, 0, nullptr, nullptr};
      host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
      const host::pipeline handle{testhost::NextHandle()};
      allocations.store(0);
      counting.store(true);
      const int64_t t0 = Now();
      create.Call(scene.exposed_device, scene.other, 1u, &subobject);
      init.Call(scene.exposed_device, scene.other, 1u, static_cast<const host::pipeline_subobject*>(&subobject), handle);
      const int64_t t1 = Now();
      counting.store(false);
      allocated += allocations.load();
      crc_sink = crc32(0, code.data(), static_cast<uInt>(code.size()));
      const int64_t t2 = Now();
      crc_sink = vantor::utils::shader::ComputeHash(code.data(), code.size());
      const int64_t t3 = Now();
      destroy.Call(scene.exposed_device, handle);
      ns.push_back(static_cast<double>(t1 - t0) * kNsPerTick);
      crc_ns.push_back(static_cast<double>(t2 - t1) * kNsPerTick);
      hash_ns.push_back(static_cast<double>(t3 - t2) * kNsPerTick);
    }
    const Summary t = Summarise(ns), c = Summarise(crc_ns), h = Summarise(hash_ns);
    const double gbps = double(size) / t.median, crc_gbps = double(size) / c.median,
                 hash_gbps = double(size) / h.median;
    char name[64];
    std::snprintf(name, sizeof name, "pipeline creation, %zu KiB program", size >> 10);
    std::printf("%-34s %10.2f %10.2f %10.2f %10.2f %10.2f %12.2f %12.1f\n", name, t.median * 1e-3, t.p10 * 1e-3,
                t.p90 * 1e-3, gbps, hash_gbps, crc_gbps, double(allocated) / s.pipeline_repetitions);
    std::printf("result\twine\t%s\t%.2f us, %.2f GB/s, %.0fx empty\tthe hash alone %.2f GB/s (%s), zlib crc32 for "
                "Windows %.2f GB/s; %.1f allocations per creation\n",
                name, t.median * 1e-3, gbps, t.median / std::max(empty_call_ns, 1e-3), hash_gbps, implementation,
                crc_gbps, double(allocated) / s.pipeline_repetitions);
  }

  ::FreeLibrary(module);
  return 0;
}
