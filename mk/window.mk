# The main window's extras.
#   make icon         renders resources/ostrevan.png (32 x 32, RGBA) from resources/ostrevan.svg
#   make screenshot   runs the real-window test and copies its screenshot to the README's picture
.PHONY: icon screenshot

TEST_DEPS += window

icon:
	@scripts/deps.sh window
	rsvg-convert --width 32 --height 32 resources/ostrevan.svg --output resources/ostrevan.png

screenshot:
	@scripts/deps.sh $(TEST_DEPS)
	cmake --preset dev
	cmake --build --preset dev
	ctest --preset dev -R ostrevan_real_window_tests
	cp build/dev/tests/window/real-window.png docs/screenshot-linux.png
