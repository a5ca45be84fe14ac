// vantor-preview: renders the add-on's replacement programs on Mesa's CPU
// Vulkan device and writes what they make of a scene.
//
// For Vanilla and for Vanilla+ at each peak it builds the game's colour table
// with the colour-table builder, runs the tone-map composite and writes the
// HDR10 output as a 16-bit PNG (PQ, BT.2020), an SDR preview for an ordinary
// screen, a shadow view (output nits in false colour on a log scale, where the
// blacks that an SDR screen cannot show are told apart), one sheet with all of
// them side by side, and one plot of output nits against scene luminance.
//
// With --views it also renders the add-on's three analysis views (Peak
// Calibration, Nits Map, Split Compare) of Vanilla+ at the first peak.
//
// It also draws the add-on's settings page through real Dear ImGui and writes
// pictures of it (settings_pages.hpp). When the font of the page cannot be
// loaded or the Vulkan device cannot start, it says which, writes what it can
// and ends with an error.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/nits_scale.hpp"
#include "game/paper_white.hpp"
#include "game_inputs.hpp"
#include "gpu_context.hpp"
#include "image_io.hpp"
#include "scene.hpp"
#include "settings_pages.hpp"

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::preview;

namespace {

// True while a progress line is open (its end is printed when the step ends).
bool progress_open = false;

// The settings' defaults, as the options start.
constexpr float kDefaultGammaFix = 2.4f;
constexpr float kDefaultNightBlackFix = 50.0f;
// The peak of the settings page's pictures when no --peak is given.
constexpr float kPagePeak = 1000.0f;

// How far the sheet's pictures may be from square: each is --sheet-width
// pixels wide (at least 160), so a picture 16 times as wide as tall is 10
// pixels tall there; one 4 times as tall as wide is 3840 of the 32767 pixels a
// picture can have (four rows of them, at the widest).
constexpr long long kMaxWidthToHeight = 16;
constexpr long long kMaxHeightToWidth = 4;

std::string Usage() {
  // The game's paper white at 1000 nits under the default Gamma Fix and Night Black Fix.
  const float paper_white_1000 =
      game::GamePaperWhite(game::ConditionsFor(1000.0, kDefaultGammaFix, kDefaultNightBlackFix * 0.01));
  std::ostringstream s;
  s << "usage: vantor-preview --out DIR [options]\n"
       "  --out DIR                 folder for the pictures and the plot (created if missing)\n"
       "  --input FILE              scene-linear image (.hdr or .exr) instead of the built-in scene\n"
       "                            (at most "
    << kMaxImageSide << " pixels a side, " << kMaxWidthToHeight << " times as wide as tall, " << kMaxHeightToWidth
    << " times as tall as wide; no plot)\n"
       "  --peak NITS               render Vanilla+ at this peak only (48..4000; default: 400, 1000 and 4000)\n"
       "  --paper-white NITS        paper white of Vanilla+ (50..500; default: the game's at each peak, "
    << paper_white_1000
    << " at 1000)\n"
       "  --ui-nits NITS            user-interface brightness (48..500; default 203)\n"
       "  --shadows N               0..100 (default 50 = neutral)\n"
       "  --saturation N            0..100 (default 50 = neutral)\n"
       "  --gamma-fix G             output gamma of Vanilla+, 0 = the game's (0..2.8; default "
    << kDefaultGammaFix
    << ")\n"
       "  --night-black-fix N       0..100 (default "
    << kDefaultNightBlackFix
    << ")\n"
       "  --views                   also render the analysis views of Vanilla+ at the (first) peak: Peak\n"
       "                            Calibration, Nits Map and Split Compare (hdr10_view_*.png, sdr_view_*.png,\n"
       "                            and views.png side by side)\n"
       "  --sheet-width PIXELS      width of each picture on sheet.png (160..960; default 400)\n"
       "  --font FILE               TrueType font of the settings page's pictures (default " VANTOR_PAGE_FONT ")\n"
       "  --help                    this text\n"
       "The settings page's pictures are drawn at the --peak (1000 without it) and the --paper-white.\n"
       "The shadow views, the sheet and the plot are drawn by gnuplot (Debian package gnuplot-nox).\n";
  return s.str();
}

struct Options {
  std::string out;
  std::string input;
  std::vector<float> peaks = {400.0f, 1000.0f, 4000.0f};
  float paper_white = 0.0f;  // 0: the game's paper white at each peak
  float ui_nits = 203.0f;
  float shadows = 50.0f;
  float saturation = 50.0f;
  bool peak_given = false;
  bool views = false;
  float gamma_fix = kDefaultGammaFix;
  float night_black_fix = kDefaultNightBlackFix;
  uint32_t sheet_width = 400;
  std::string font = VANTOR_PAGE_FONT;
};

struct UsageError {
  std::string message;
};

float ParseNumber(const std::string& option, const std::string& text, float lo, float hi) {
  char* end = nullptr;
  errno = 0;
  float v = std::strtof(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) {
    throw UsageError{option + " needs a number, got \"" + text + "\""};
  }
  if (v < lo || v > hi) {
    std::ostringstream s;
    s << option << " " << text << " is outside " << lo << ".." << hi;
    throw UsageError{s.str()};
  }
  return v;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  std::map<std::string, std::function<void(const std::string&)>> handlers = {
      {"--out", [&](const std::string& v) { o.out = v; }},
      {"--input", [&](const std::string& v) { o.input = v; }},
      {"--peak", [&](const std::string& v) {
         o.peaks = {ParseNumber("--peak", v, 48, 4000)};
         o.peak_given = true;
       }},
      {"--paper-white", [&](const std::string& v) { o.paper_white = ParseNumber("--paper-white", v, 50, 500); }},
      {"--ui-nits", [&](const std::string& v) { o.ui_nits = ParseNumber("--ui-nits", v, 48, 500); }},
      {"--shadows", [&](const std::string& v) { o.shadows = ParseNumber("--shadows", v, 0, 100); }},
      {"--saturation", [&](const std::string& v) { o.saturation = ParseNumber("--saturation", v, 0, 100); }},
      {"--gamma-fix", [&](const std::string& v) { o.gamma_fix = ParseNumber("--gamma-fix", v, 0, 2.8f); }},
      {"--night-black-fix", [&](const std::string& v) { o.night_black_fix = ParseNumber("--night-black-fix", v, 0, 100); }},
      {"--sheet-width", [&](const std::string& v) { o.sheet_width = uint32_t(ParseNumber("--sheet-width", v, 160, 960)); }},
      {"--font", [&](const std::string& v) { o.font = v; }},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage();
      std::exit(0);
    }
    if (arg == "--views") {
      o.views = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    auto handler = handlers.find(arg);
    if (handler == handlers.end()) throw UsageError{"unknown option " + arg};
    if (!has_value) {
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      value = argv[++i];
    }
    handler->second(value);
  }
  if (o.out.empty()) throw UsageError{"--out DIR is required"};
  return o;
}

// One rendering: the table and composite of one mode at one peak.
struct Render {
  std::string name;   // file stem
  std::string label;  // for the plot
  game::ShaderInjectData injection;
  HostImage hdr10;    // PQ BT.2020 (u0)
  HostImage scene;    // PQ BT.2020 without user interface (u1)
  std::vector<uint8_t> sdr;  // SDR preview of hdr10, RGB
  std::vector<float> nits;   // luminance of hdr10 in nits
};

// What the swap chain stores of an output value: the add-on's programs write
// a 10-bit UNORM target, where a NaN becomes 0 and an infinity 0 or 1 (the
// graphics API's float-to-UNORM rule).
double DisplayCode(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

double PqToNits(double pq) {
  double p = std::pow(DisplayCode(pq), 1 / 78.84375);
  double y = std::max(p - 0.8359375, 0.0) / (18.8515625 - 18.6875 * p);
  return 10000 * std::pow(y, 1 / 0.159301758);
}

// BT.2020 nits -> BT.709 nits.
void Bt2020To709(double& r, double& g, double& b) {
  double r2 = 1.66049100 * r - 0.58764114 * g - 0.07284986 * b;
  double g2 = -0.12455047 * r + 1.13289990 * g - 0.00834942 * b;
  double b2 = -0.01815076 * r - 0.10057890 * g + 1.11872966 * b;
  r = r2, g = g2, b = b2;
}

double Luminance2020(double r, double g, double b) { return 0.2627 * r + 0.6780 * g + 0.0593 * b; }

std::vector<float> LuminanceNits(const HostImage& hdr, uint32_t width, uint32_t height) {
  std::vector<float> nits(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const float* p = hdr.At(x, y);
      nits[size_t(y) * width + x] = float(Luminance2020(PqToNits(p[0]), PqToNits(p[1]), PqToNits(p[2])));
    }
  return nits;
}

// An SDR picture of an HDR10 image: each BT.709 channel's nits through
// `linear` (nits to linear light 0..1), sRGB-encoded.
template <class Linear>
std::vector<uint8_t> SdrPicture(const HostImage& hdr, uint32_t width, uint32_t height, Linear linear) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const float* p = hdr.At(x, y);
      double c[3] = {PqToNits(p[0]), PqToNits(p[1]), PqToNits(p[2])};
      Bt2020To709(c[0], c[1], c[2]);
      for (int k = 0; k < 3; ++k) {
        const double v = linear(c[k]);
        double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        rgb[(size_t(y) * width + x) * 3 + k] = uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255));
      }
    }
  return rgb;
}

// SDR view of an HDR10 image for an ordinary screen: one fixed mapping for
// every picture (extended Reinhard on nits/203 with 4000 nits as white), so
// that the pictures can be compared and brighter highlights look brighter.
std::vector<uint8_t> SdrPreview(const HostImage& hdr, uint32_t width, uint32_t height) {
  return SdrPicture(hdr, width, height, [](double nits) {
    constexpr double kWhite = 4000.0 / 203.0;
    const double n = std::max(nits / 203.0, 0.0);
    return std::min(n * (1 + n / (kWhite * kWhite)) / (1 + n), 1.0);
  });
}

// SDR picture of the Nits Map: its colours are shown at a fixed light (sRGB 1
// is game::kNitsScaleWhiteNits), so dividing by it gives back the scale's
// colours exactly.
std::vector<uint8_t> SdrAtNitsScaleWhite(const HostImage& hdr, uint32_t width, uint32_t height) {
  return SdrPicture(hdr, width, height,
                    [](double nits) { return std::clamp(nits / game::kNitsScaleWhiteNits, 0.0, 1.0); });
}

std::vector<uint16_t> Hdr10Png(const HostImage& hdr, uint32_t width, uint32_t height) {
  std::vector<uint16_t> rgb(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) {
        rgb[(size_t(y) * width + x) * 3 + k] = uint16_t(std::lround(DisplayCode(hdr.At(x, y)[k]) * 65535));
      }
  return rgb;
}

// A gnuplot string: in single quotes, where only a doubled quote stands for a quote.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

class Failure {
 public:
  explicit Failure(std::string m) : message(std::move(m)) {}
  std::string message;
};

// Whether gnuplot is on the PATH.
bool HaveGnuplot() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path program = (dir.empty() ? fs::path(".") : fs::path(dir)) / "gnuplot";
    if (::access(program.c_str(), X_OK) == 0 && !fs::is_directory(program)) return true;
  }
  return false;
}

// Runs a gnuplot script (removed afterwards) that must write `output`. gnuplot
// gets the signals this program holds back for its interrupt thread.
void RunGnuplot(const fs::path& script, const fs::path& output) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw Failure("cannot run gnuplot: no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::string program = "gnuplot", script_arg = script.string();
  char* args[] = {program.data(), script_arg.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "gnuplot", &actions, &attributes, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_ends[1]);
  std::string text;
  int status = 0;
  if (spawned == 0) {
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) text.append(buffer, size_t(n));
    }
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(pipe_ends[0]);
  fs::remove(script);
  if (spawned != 0) throw Failure(std::string("cannot run gnuplot (Debian package gnuplot-nox): ") + std::strerror(spawned));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(output)) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text) if (c == '\n') c = ' ';
    throw Failure("gnuplot failed (is the Debian package gnuplot-nox installed?): " + text);
  }
}

// Writes the plot of output nits against scene luminance along the grey ramp,
// with each peak as a dashed line and each curve's paper white (its output for
// scene white 1.0) as a labelled point.
void WritePlot(const fs::path& dir, const std::vector<Render>& renders, const PreviewScene& scene, float exposure,
               const std::vector<float>& peaks) {
  const uint32_t row = (scene.ramp_top + scene.ramp_bottom) / 2;
  const uint32_t width = scene.scene.width;
  auto nits_at = [&](const Render& r, uint32_t x) {
    const float* p = r.scene.At(x, row);
    return Luminance2020(PqToNits(p[0]), PqToNits(p[1]), PqToNits(p[2]));
  };
  // Each curve's output at scene white exactly: log-log interpolation between
  // the two ramp columns around 1.0.
  uint32_t below = 0;
  while (below + 2 < width && RampValue(below + 1, width) * exposure <= 1.0) ++below;
  const double s0 = std::log(RampValue(below, width) * exposure), s1 = std::log(RampValue(below + 1, width) * exposure);
  const double t = std::clamp((0.0 - s0) / (s1 - s0), 0.0, 1.0);
  auto white_nits = [&](const Render& r) {
    return std::exp((1 - t) * std::log(std::max(nits_at(r, below), 1e-6)) +
                    t * std::log(std::max(nits_at(r, below + 1), 1e-6)));
  };
  const double white_scene = 1.0;

  fs::path data = dir / "ramp.dat";
  fs::path points = dir / "paper_white.dat";
  fs::path script = dir / "plot.gp";
  {
    FILE* f = std::fopen(data.c_str(), "w");
    FILE* p = std::fopen(points.c_str(), "w");
    if (!f || !p) throw Failure("cannot write the plot's data in " + dir.string());
    for (const Render& r : renders) {
      std::fprintf(f, "# %s\n", r.label.c_str());
      for (uint32_t x = 0; x < width; ++x) {
        std::fprintf(f, "%.6g %.6g\n", RampValue(x, width) * exposure, std::max(nits_at(r, x), 1e-4));
      }
      std::fprintf(f, "\n\n");
      std::fprintf(p, "%.6g %.6g\n", white_scene, white_nits(r));
    }
    std::fclose(f);
    std::fclose(p);
  }
  {
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) throw Failure("cannot write " + script.string());
    std::fprintf(f,
                 "set terminal pngcairo size 1200,800 font 'Sans,11'\n"
                 "set output %s\n"
                 "set title 'Output brightness against scene luminance (grey ramp)'\n"
                 "set xlabel 'scene luminance (linear, after exposure)'\n"
                 "set ylabel 'output luminance (nits)'\n"
                 "set logscale xy\nset grid xtics ytics mxtics mytics lc rgb '#dddddd'\n"
                 "set key right bottom box opaque\n"
                 "set xrange [1e-4:1e3]\nset yrange [1e-3:1e4]\n",
                 Quote((dir / "plot.png").string()).c_str());
    for (float peak : peaks) {
      std::fprintf(f, "set arrow from 1e-4,%g to 1e3,%g nohead dt 2 lc rgb '#888888'\n", peak, peak);
      std::fprintf(f, "set label 'peak %g nits' at 1.5e-4,%g offset 0,0.7 textcolor rgb '#555555'\n", peak, peak);
    }
    std::fprintf(f, "set arrow from 1,1e-3 to 1,1e4 nohead dt 3 lc rgb '#aaaaaa'\n");
    std::fprintf(f, "set label 'scene white 1.0' at 1.1,0.3 textcolor rgb '#777777'\n");
    // Each curve's paper white is in its legend entry, not beside its dot:
    // the dots of close paper whites sit on the curves, where a label would
    // cross them. Vanilla+'s is the one it was rendered for; Vanilla's is its
    // output at scene white.
    std::fprintf(f, "plot ");
    for (size_t r = 0; r < renders.size(); ++r) {
      std::string title = renders[r].label;
      if (renders[r].injection.toneMapTypeV2 == 0.0f) {
        title += ", paper white " + std::to_string(std::lround(white_nits(renders[r])));
      }
      std::fprintf(f, "%s %s index %zu using 1:2 with lines lw 2 title %s noenhanced", r ? ", \\\n  " : "",
                   Quote(data.string()).c_str(), r, Quote(title).c_str());
    }
    std::fprintf(f, ", \\\n  %s using 1:2 with points pt 7 ps 1.3 lc rgb 'black' title 'paper white (output at scene 1.0)'\n",
                 Quote(points.string()).c_str());
    std::fclose(f);
  }
  RunGnuplot(script, dir / "plot.png");
  fs::remove(data);
  fs::remove(points);
}

// The false-colour scale of the shadow views (game/nits_scale.hpp, the scale
// of the add-on's Nits Map): output nits from 0.001 to 10000, one colour per
// decade (black, dark blue, blue, cyan, green, yellow, orange, white), mixed
// in light between the anchors as the Nits Map mixes them. gnuplot mixes a
// palette's colours in their sRGB values, so each decade gets sixteen steps.
std::string ShadowPalette() {
  constexpr int kStepsPerDecade = 16;
  auto decode = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  auto encode = [](double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
  auto channel = [](uint32_t srgb, int k) { return ((srgb >> (16 - 8 * k)) & 0xff) / 255.0; };
  const game::NitsScaleAnchor* first = std::begin(game::kNitsScale);
  const game::NitsScaleAnchor* last = std::end(game::kNitsScale) - 1;
  std::ostringstream tics, palette;
  for (const game::NitsScaleAnchor* a = first; a <= last; ++a) {
    const char* separator = a == first ? "" : ", ";
    tics << separator << "'" << std::pow(10.0, a->log10_nits) << "' 1e" << a->log10_nits;
    for (int j = 0; j < (a == last ? 1 : kStepsPerDecade); ++j) {
      const double f = double(j) / kStepsPerDecade;
      unsigned rgb = 0;
      for (int k = 0; k < 3; ++k) {
        const double from = decode(channel(a->srgb, k));
        const double to = a == last ? from : decode(channel(a[1].srgb, k));
        rgb = rgb << 8 | unsigned(std::lround(std::clamp(encode(from + (to - from) * f), 0.0, 1.0) * 255));
      }
      char colour[8];
      std::snprintf(colour, sizeof colour, "#%06x", rgb);
      palette << (a == first && j == 0 ? "" : ", ") << double(a - first) + f << " '" << colour << "'";
    }
  }
  std::ostringstream out;
  out << "set logscale cb\nset cbrange [1e" << first->log10_nits << ":1e" << last->log10_nits << "]\nset cbtics ("
      << tics.str() << ")\nset cblabel 'output nits (log scale)'\nset palette defined (" << palette.str() << ")\n";
  return out.str();
}

// Writes `values` (width x height floats, top row first) as a raw file for gnuplot.
fs::path WriteFloats(const fs::path& path, const std::vector<float>& values) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw Failure("cannot write " + path.string());
  std::fwrite(values.data(), sizeof(float), values.size(), f);
  std::fclose(f);
  return path;
}
fs::path WriteBytes(const fs::path& path, const std::vector<uint8_t>& values) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw Failure("cannot write " + path.string());
  std::fwrite(values.data(), 1, values.size(), f);
  std::fclose(f);
  return path;
}

// The shadow view of one rendering: its output nits in false colour.
void WriteShadowView(const fs::path& dir, const Render& r, uint32_t width, uint32_t height, const std::string& file) {
  const fs::path data = WriteFloats(dir / (file + ".nits"), r.nits);
  const fs::path script = dir / (file + ".gp");
  FILE* f = std::fopen(script.c_str(), "w");
  if (!f) throw Failure("cannot write " + script.string());
  const uint32_t plot_w = std::max<uint32_t>(width, 320);
  std::fprintf(f,
               "set terminal pngcairo size %u,%u font 'Sans,10'\nset output %s\n"
               "set title %s noenhanced\nunset key\nunset xtics\nunset ytics\nunset border\n"
               "set size ratio -1\nset xrange [0:%u]\nset yrange [0:%u]\n%s"
               "plot %s binary array=(%u,%u) format='%%float32' flipy with image\n",
               plot_w + 160, plot_w * height / width + 60, Quote((dir / file).string()).c_str(),
               Quote("Shadow view: " + r.label).c_str(), width, height, ShadowPalette().c_str(), Quote(data.string()).c_str(),
               width, height);
  std::fclose(f);
  RunGnuplot(script, dir / file);
  fs::remove(data);
}

// All renderings on one sheet: the SDR preview and the shadow view of each,
// one row per rendering, each titled with its label.
void WriteSheet(const fs::path& dir, const std::vector<Render>& renders, uint32_t width, uint32_t height,
                uint32_t panel_w) {
  const uint32_t panel_h = panel_w * height / width, row_h = panel_h + 22;
  const fs::path script = dir / "sheet.gp";
  std::vector<fs::path> data;
  FILE* f = std::fopen(script.c_str(), "w");
  if (!f) throw Failure("cannot write " + script.string());
  std::fprintf(f,
               "set terminal pngcairo size %u,%zu font 'Sans,9'\nset output %s\n"
               "unset key\nunset xtics\nunset ytics\nunset border\nset xrange [0:%u]\nset yrange [0:%u]\n%s"
               "set multiplot\n",
               2 * panel_w + 130, row_h * renders.size() + 10, Quote((dir / "sheet.png").string()).c_str(), width,
               height, ShadowPalette().c_str());
  const double total_h = double(row_h * renders.size() + 10), total_w = double(2 * panel_w + 130);
  for (size_t i = 0; i < renders.size(); ++i) {
    const Render& r = renders[i];
    data.push_back(WriteBytes(dir / (r.name + ".sdr"), r.sdr));
    data.push_back(WriteFloats(dir / (r.name + ".nits"), r.nits));
    const double y0 = 1.0 - (double(row_h) * (i + 1)) / total_h;
    const double h = panel_h / total_h, w = panel_w / total_w;
    std::fprintf(f, "set lmargin at screen %g\nset rmargin at screen %g\nset bmargin at screen %g\nset tmargin at screen %g\n",
                 0.005, 0.005 + w, y0, y0 + h);
    // One caption per row, above its two pictures.
    std::fprintf(f, "unset title\nunset colorbox\nset label 1 %s noenhanced at screen 0.005,%g left front\n",
                 Quote(r.label + (i == 0 ? "  (left: SDR preview, right: shadow view)" : "")).c_str(),
                 y0 + h + 8 / total_h);
    std::fprintf(f, "plot %s binary array=(%u,%u) format='%%uchar' flipy with rgbimage\n",
                 Quote(data[data.size() - 2].string()).c_str(), width, height);
    std::fprintf(f, "set lmargin at screen %g\nset rmargin at screen %g\n", 0.01 + w, 0.01 + 2 * w);
    std::fprintf(f, "unset label 1\n");
    if (i == 0) {
      std::fprintf(f, "set colorbox user origin screen %g,0.1 size screen %g,0.8\n", (2 * panel_w + 24) / total_w,
                   12 / total_w);
    } else {
      std::fprintf(f, "unset colorbox\n");
    }
    std::fprintf(f, "plot %s binary array=(%u,%u) format='%%float32' flipy with image\n",
                 Quote(data.back().string()).c_str(), width, height);
  }
  std::fprintf(f, "unset multiplot\n");
  std::fclose(f);
  RunGnuplot(script, dir / "sheet.png");
  for (const fs::path& p : data) fs::remove(p);
}

// The analysis views side by side, each captioned.
struct ViewPanel {
  std::string label;
  std::vector<uint8_t> sdr;
};
void WriteViewsSheet(const fs::path& dir, const std::vector<ViewPanel>& panels, uint32_t width, uint32_t height,
                     uint32_t panel_w) {
  const uint32_t panel_h = panel_w * height / width;
  const double total_w = double(panels.size() * (panel_w + 10) + 10), total_h = double(panel_h + 34);
  const fs::path script = dir / "views.gp";
  std::vector<fs::path> data;
  FILE* f = std::fopen(script.c_str(), "w");
  if (!f) throw Failure("cannot write " + script.string());
  std::fprintf(f,
               "set terminal pngcairo size %.0f,%.0f font 'Sans,9'\nset output %s\n"
               "unset key\nunset xtics\nunset ytics\nunset border\nunset colorbox\nset xrange [0:%u]\n"
               "set yrange [0:%u]\nset multiplot\n",
               total_w, total_h, Quote((dir / "views.png").string()).c_str(), width, height);
  for (size_t i = 0; i < panels.size(); ++i) {
    data.push_back(WriteBytes(dir / ("view" + std::to_string(i) + ".sdr"), panels[i].sdr));
    const double x0 = (10.0 + double(i) * (panel_w + 10)) / total_w;
    std::fprintf(f, "set lmargin at screen %g\nset rmargin at screen %g\nset bmargin at screen %g\nset tmargin at screen %g\n",
                 x0, x0 + panel_w / total_w, 6 / total_h, (6.0 + panel_h) / total_h);
    std::fprintf(f, "set label 1 %s noenhanced at screen %g,%g left front\n", Quote(panels[i].label).c_str(), x0,
                 (14.0 + panel_h) / total_h);
    std::fprintf(f, "plot %s binary array=(%u,%u) format='%%uchar' flipy with rgbimage\n",
                 Quote(data.back().string()).c_str(), width, height);
  }
  std::fprintf(f, "unset multiplot\n");
  std::fclose(f);
  RunGnuplot(script, dir / "views.png");
  for (const fs::path& p : data) fs::remove(p);
}

// The folder being written, removed by the interrupt thread on a signal.
std::mutex staging_mutex;
fs::path staging_dir;

void SetStaging(const fs::path& dir) {
  std::lock_guard<std::mutex> lock(staging_mutex);
  staging_dir = dir;
}

// The signals that end the program hold back in every thread; one thread
// waits for them, removes the folder being written and ends the program by
// the signal's own default action (so the caller sees how it ended). An
// interrupt the caller ignores (a background job) stays ignored.
void StartInterruptThread() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&signals, sig);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) return;
    {
      std::lock_guard<std::mutex> lock(staging_mutex);
      if (!staging_dir.empty()) {
        std::error_code ec;
        fs::remove_all(staging_dir, ec);
      }
      std::signal(sig, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      std::raise(sig);
    }
  }).detach();
}

// Checks that the output folder can be written, before anything is rendered,
// by making the folder the pictures are written to until they are all there:
// in the folder asked for, or in the nearest folder above it that exists.
fs::path MakeStaging(const std::string& out_arg, fs::path& out) {
  std::error_code ec;
  out = fs::absolute(out_arg, ec).lexically_normal();
  if (ec) throw Failure("cannot write the output folder " + out_arg + ": " + ec.message());
  if (out.filename().empty() && out.has_parent_path()) out = out.parent_path();
  if (fs::exists(out, ec) && !fs::is_directory(out, ec)) {
    throw Failure("cannot write the output folder " + out_arg + ": it exists and is not a folder");
  }
  fs::path base = out;
  while (!fs::exists(base, ec) && base.has_parent_path() && base.parent_path() != base) base = base.parent_path();
  if (!fs::is_directory(base, ec)) {
    throw Failure("cannot write the output folder " + out_arg + ": " + base.string() + " is not a folder");
  }
  std::string name = (base / (out.filename().string() + ".partial.XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) {
    const int error = errno;
    throw Failure("cannot write the output folder " + out_arg + ": " + std::strerror(error) +
                  (base == out ? "" : " (in " + base.string() + ")"));
  }
  return name;
}

// Checks an input image against what the preview and its sheet take, and
// says how many of its pixels are not finite numbers.
void CheckInput(const std::string& path, const HostImage& image) {
  const long long w = image.width, h = image.height;
  std::ostringstream size;
  size << "input image " << path << " is " << w << "x" << h << " pixels: ";
  if (w > kMaxWidthToHeight * h) {
    throw Failure(size.str() + "the sheet takes pictures at most " + std::to_string(kMaxWidthToHeight) +
                  " times as wide as they are tall");
  }
  if (h > kMaxHeightToWidth * w) {
    throw Failure(size.str() + "the sheet takes pictures at most " + std::to_string(kMaxHeightToWidth) +
                  " times as tall as they are wide");
  }
  size_t not_finite = 0;
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    if (!std::isfinite(image.rgba[i]) || !std::isfinite(image.rgba[i + 1]) || !std::isfinite(image.rgba[i + 2])) {
      ++not_finite;
    }
  }
  if (not_finite > 0) {
    std::cerr << "vantor-preview: warning: " << not_finite << " of " << size_t(w) * size_t(h)
              << " pixels of " << path
              << " are NaN or infinite; the add-on's programs get them as they are, and what they write is shown "
                 "as the swap chain stores it (NaN as 0)\n";
  }
}

void RenderScene(const Options& o, const PreviewScene& scene, float exposure, std::vector<Render>& renders,
                 const fs::path& staging, bool gnuplot, std::vector<std::string>& written);

int Run(const Options& o) {
  // Everything that can be checked is checked before anything is rendered.
  PreviewScene scene;
  float exposure = 1.0f;
  if (!o.input.empty()) {
    std::string error;
    if (!ReadSceneImage(o.input, scene.scene, error)) throw Failure(error);
    CheckInput(o.input, scene.scene);
    scene.ui = DefaultUi(scene.scene.width, scene.scene.height);
    scene.ramp_top = scene.ramp_bottom = 0;
  } else {
    scene = DefaultScene(960, 540);
  }

  game::ShaderInjectData base{};
  base.toneMapUINits = o.ui_nits;
  base.colorGradeShadows = o.shadows * 0.02f;
  base.colorGradeSaturation = o.saturation * 0.02f;
  base.gammaFix = o.gamma_fix;
  base.nightLiftFix = o.night_black_fix * 0.01f;

  std::vector<Render> renders;
  {
    Render vanilla{"vanilla", "Vanilla (the game)", base, {}, {}, {}, {}};
    vanilla.injection.toneMapTypeV2 = 0.0f;
    vanilla.injection.toneMapPeakNits = o.peaks.front();
    renders.push_back(vanilla);
  }
  for (float peak : o.peaks) {
    // The settings' paper-white model under these settings (peak, Gamma Fix, Night Black Fix).
    const game::OutputConditions conditions = game::ConditionsFor(peak, o.gamma_fix, o.night_black_fix * 0.01);
    const float paper_white = o.paper_white > 0 ? o.paper_white : game::GamePaperWhite(conditions);
    std::ostringstream name, label;
    name << "vanillaplus_" << peak << "nits";
    label << "Vanilla+ at " << peak << " nits, paper white " << paper_white;
    Render r{name.str(), label.str(), base, {}, {}, {}, {}};
    r.injection.toneMapTypeV2 = 4.0f;
    r.injection.toneMapPeakNits = peak;
    r.injection.paperWhiteV2 = game::SolvePaperWhiteScale(paper_white, conditions);
    renders.push_back(r);
  }

  // Everything is written to a staging folder and moved into place at the end.
  fs::path out;
  const fs::path staging = MakeStaging(o.out, out);
  SetStaging(staging);
  std::error_code ec;
  std::vector<std::string> written;
  std::vector<std::string> failures;
  try {
    const bool gnuplot = HaveGnuplot();
    const float page_peak = o.peak_given ? o.peaks.front() : kPagePeak;
    std::cout << "settings page at " << page_peak << " nits (real Dear ImGui, drawn on the CPU)... " << std::flush;
    std::string error;
    bool pages = false;
    try {
      pages = WriteSettingsPages(staging, o.font, page_peak, o.paper_white, written, error);
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::cout << (pages ? "done\n" : "failed\n");
    if (!pages) failures.push_back("no pictures of the settings page: " + error);
    try {
      RenderScene(o, scene, exposure, renders, staging, gnuplot, written);
    } catch (const Failure& e) {
      if (progress_open) std::cout << "failed" << std::endl;
      progress_open = false;
      failures.push_back(e.message);
    }
    if (!gnuplot) {
      failures.push_back(std::string("gnuplot is not on the PATH (Debian package gnuplot-nox), so the shadow views") +
                         (o.input.empty() ? ", the sheet and the plot are" : " and the sheet are") + " not drawn");
    }

    fs::create_directories(out);
    for (const std::string& name : written) fs::rename(staging / name, out / name);
    fs::remove_all(staging);
    SetStaging({});
    std::cout << "wrote " << written.size() << " files to " << out.string() << ":\n";
    for (const std::string& name : written) std::cout << "  " << (out / name).string() << "\n";
    for (const std::string& failure : failures) std::cerr << "vantor-preview: error: " << failure << "\n";
    return failures.empty() ? 0 : 1;
  } catch (...) {
    fs::remove_all(staging, ec);
    SetStaging({});
    throw;
  }
}

// The add-on's analysis views of one Vanilla+ rendering: the HDR10 output
// and an SDR picture of each (the Nits Map at its own white, so that its
// colours are the scale's), and with gnuplot the three side by side.
void RenderViews(const Options& o, GpuContext& gpu, const CompositeSettings& settings, const CompositeInputs& inputs,
                 const Render& vanilla_plus, const fs::path& staging, bool gnuplot, std::vector<std::string>& written) {
  struct View {
    float value;
    const char* name;
    std::string label;
  };
  const float peak = vanilla_plus.injection.toneMapPeakNits;
  std::ostringstream peak_text;
  peak_text << peak;
  const View views[] = {
      {game::kAnalysisViewPeakCalibration, "peak_calibration",
       "Peak Calibration: squares at " + peak_text.str() + " nits"},
      {game::kAnalysisViewNitsMap, "nits_map", "Nits Map: Vanilla+ at " + peak_text.str() + " nits"},
      {game::kAnalysisViewSplitCompare, "split_compare", "Split Compare: Vanilla | Vanilla+ " + peak_text.str()},
  };
  std::cout << "analysis views of " << vanilla_plus.label << ": colour table... " << std::flush;
  progress_open = true;
  const std::vector<float> table = BuildColourTable(gpu, 0, DefaultGrade(), vanilla_plus.injection);
  std::vector<ViewPanel> panels;
  std::string error;
  for (const View& v : views) {
    std::cout << v.name << "... " << std::flush;
    game::ShaderInjectData injection = vanilla_plus.injection;
    injection.analysisView = v.value;
    const CompositeOutputs out = RunComposite(gpu, shaders::Program::CompositeBlur, settings, injection, table, inputs);
    const std::string hdr_name = std::string("hdr10_view_") + v.name + ".png";
    const std::string sdr_name = std::string("sdr_view_") + v.name + ".png";
    if (!WriteHdr10Png((staging / hdr_name).string(), settings.width, settings.height,
                       Hdr10Png(out.u0, settings.width, settings.height), error)) {
      throw Failure(error);
    }
    written.push_back(hdr_name);
    std::vector<uint8_t> sdr = v.value == game::kAnalysisViewNitsMap
                                   ? SdrAtNitsScaleWhite(out.u0, settings.width, settings.height)
                                   : SdrPreview(out.u0, settings.width, settings.height);
    if (!WritePng8((staging / sdr_name).string(), settings.width, settings.height, sdr, error)) throw Failure(error);
    written.push_back(sdr_name);
    panels.push_back({v.label, std::move(sdr)});
  }
  if (gnuplot) {
    WriteViewsSheet(staging, panels, settings.width, settings.height, o.sheet_width);
    written.push_back("views.png");
  }
  std::cout << "done\n";
  progress_open = false;
}

// The scene's renderings on the Vulkan device: the pictures, and with gnuplot
// the shadow views, the sheet and the plot.
void RenderScene(const Options& o, const PreviewScene& scene, float exposure, std::vector<Render>& renders,
                 const fs::path& staging, bool gnuplot, std::vector<std::string>& written) {
  std::string error;
  std::unique_ptr<GpuContext> gpu = GpuContext::Create(error);
  if (!gpu) throw Failure("cannot start the Vulkan device, so the scene's pictures are not rendered: " + error);
  std::cout << "vantor-preview: rendering on " << gpu->DeviceName() << "\n";
  CompositeSettings settings;
  settings.width = scene.scene.width;
  settings.height = scene.scene.height;
  settings.hdrGamma = 2.2f;
  settings.hdrWhiteNits = 300.0f;
  settings.writeSceneOutput = 1.0f;
  settings.vignetteScale[0] = settings.vignetteScale[1] = 0.0f;
  CompositeInputs inputs;
  inputs.scene = scene.scene;
  inputs.ui = scene.ui;
  inputs.exposure = exposure;
  const LookupGrade grade = DefaultGrade();

  const size_t steps = renders.size();
  for (size_t i = 0; i < steps; ++i) {
    Render& r = renders[i];
    std::cout << "[" << (i + 1) << "/" << steps << "] " << r.label << ": colour table... " << std::flush;
    progress_open = true;
    std::vector<float> table = BuildColourTable(*gpu, 0, grade, r.injection);
    std::cout << "composite " << settings.width << "x" << settings.height << "... " << std::flush;
    CompositeOutputs outputs = RunComposite(*gpu, shaders::Program::CompositeBlur, settings, r.injection, table, inputs);
    r.hdr10 = outputs.u0;
    r.scene = outputs.u1;
    r.sdr = SdrPreview(r.hdr10, settings.width, settings.height);
    r.nits = LuminanceNits(r.hdr10, settings.width, settings.height);
    if (r.injection.toneMapTypeV2 == 0.0f) {
      // The game's cap: the brightest scene output Vanilla gives (its table's top).
      const std::vector<float> scene_nits = LuminanceNits(r.scene, settings.width, settings.height);
      const float cap = *std::max_element(scene_nits.begin(), scene_nits.end());
      std::ostringstream label;
      label << "Vanilla (the game, capped at " << std::lround(cap) << " nits)";
      r.label = label.str();
      std::cout << "the game's cap " << std::lround(cap) << " nits... " << std::flush;
    }
    const std::string hdr_name = "hdr10_" + r.name + ".png";
    const std::string sdr_name = "sdr_" + r.name + ".png";
    const std::string shadow_name = "shadows_" + r.name + ".png";
    if (!WriteHdr10Png((staging / hdr_name).string(), settings.width, settings.height,
                       Hdr10Png(r.hdr10, settings.width, settings.height), error)) {
      throw Failure(error);
    }
    written.push_back(hdr_name);
    if (!WritePng8((staging / sdr_name).string(), settings.width, settings.height, r.sdr, error)) throw Failure(error);
    written.push_back(sdr_name);
    if (gnuplot) {
      WriteShadowView(staging, r, settings.width, settings.height, shadow_name);
      written.push_back(shadow_name);
    }
    std::cout << "done\n";
    progress_open = false;
  }
  if (o.views) RenderViews(o, *gpu, settings, inputs, renders[1], staging, gnuplot, written);
  if (!gnuplot) return;
  std::cout << "sheet of the SDR previews and shadow views... " << std::flush;
  progress_open = true;
  WriteSheet(staging, renders, settings.width, settings.height, o.sheet_width);
  written.push_back("sheet.png");
  std::cout << "done\n";
  progress_open = false;
  if (!o.input.empty()) {
    std::cout << "no plot: it follows the built-in scene's grey ramp, which an --input image does not have\n";
    return;
  }
  std::cout << "plotting output brightness against scene luminance... " << std::flush;
  progress_open = true;
  WritePlot(staging, renders, scene, exposure, o.peaks);
  written.push_back("plot.png");
  std::cout << "done\n";
  progress_open = false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread starts (the Vulkan device's, gnuplot's pipe).
  StartInterruptThread();
  try {
    return Run(ParseOptions(argc, argv));
  } catch (const UsageError& e) {
    std::cerr << "vantor-preview: " << e.message << " (see --help)\n";
    return 2;
  } catch (const Failure& e) {
    if (progress_open) std::cout << "failed" << std::endl;
    std::cerr << "vantor-preview: error: " << e.message << "\n";
    return 1;
  } catch (const std::exception& e) {
    if (progress_open) std::cout << "failed" << std::endl;
    std::cerr << "vantor-preview: error: " << e.what() << "\n";
    return 1;
  }
}
