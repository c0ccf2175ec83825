# The Windows program: one self-contained 64-bit ostrevan.exe, cross-built with mingw-w64, and
# its tests, run under wine inside a virtual X server.
#   make windows        builds build/windows/src/main/win32/ostrevan.exe
#   make windows-test   builds it and runs its tests under wine (also part of `make test`)
#   make windows-screenshot   runs the real-window test and keeps its picture for the README
.PHONY: windows windows-test windows-screenshot

TEST_DEPS += windows

windows:
	@scripts/deps.sh windows
	scripts/bzip2-windows.sh build/windows/bzip2
	cmake --preset windows
	cmake --build --preset windows

windows-test: windows
	tests/wine/wine-session.sh build/windows ctest --preset windows

test-extra: windows-test

windows-screenshot: windows
	tests/wine/wine-session.sh build/windows ctest --preset windows -R RealWindow
	cp build/windows/tests/wine/window-test/screenshot.png docs/screenshot-windows.png
