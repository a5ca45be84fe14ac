// ImGui's assertions turned into errors of the frame. Debian's libimgui.a is
// built with IM_ASSERT as the C library's assert, so its failed checks call
// __assert_fail; this definition, compiled into each program that draws through
// real ImGui (the tests, the preview), takes their place and hands them to the
// real-ImGui host, which records the check and leaves the frame.
// (No header of the C library here: they declare the function not throwing.)
namespace vantor::testhost {
[[noreturn]] void RaiseImGuiAssertion(const char* expression, const char* file, unsigned line);
}

extern "C" [[noreturn]] void __assert_fail(const char* expression, const char* file, unsigned int line,
                                           const char* /*function*/) {
  vantor::testhost::RaiseImGuiAssertion(expression, file, line);
}
