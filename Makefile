# One entry point for a fresh Debian 12 machine: installs what is missing, builds, tests.
BUILD := build
PACKAGES := cmake make clang libclang-rt-14-dev libgtest-dev libbenchmark-dev \
	qt6-base-dev qt6-serialbus-dev libqt6serialbus6-bin qt6-tools-dev libqt6opengl6-dev \
	libx11-dev libxtst-dev xvfb xauth xdotool x11-utils imagemagick evilwm \
	weston xwayland qt6-wayland dbus-daemon at-spi2-core python3-pyatspi python3-can
# Node.js, with which make test installs canboatjs, a peer of the gateway tests.
PACKAGES += nodejs
# The Debian package: its build and Debian's checks of it.
PACKAGES += dpkg-dev lintian desktop-file-utils appstream man-db groff-base
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)
JOBS := $(shell nproc)
# The harness, beside the repository, that runs a command in a VM whose kernel has vcan.
CAN_VM := ../shared/tools/qemu-can/run-in-can-vm

.PHONY: deps peers configure build package run test test-socketcan fuzz fuzz-log bench bench-socketcan bench-driver-calls bench-e2e bench-soak bench-slow clean

deps:
	@missing=$$(for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || \
	  CXX=clang++ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The Debian package build/veille-bus_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD) --target package

# The tool on a private virtual bus fed by the simulator, or on VEILLE_BUS_CHANNEL when set.
run: build
	tools/run-with-simulator $(BUILD)

# canboatjs at the version its lock file pins, into the build, without its optional serial-port
# build; Debian's npm where Node.js came without one.
peers: deps configure
	@command -v npm >/dev/null || DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends npm >/dev/null
	@mkdir -p $(BUILD)/canboatjs
	@cp tests/support/canboatjs/package.json tests/support/canboatjs/package-lock.json $(BUILD)/canboatjs/
	@cd $(BUILD)/canboatjs && if ! npm ls --omit=optional >/dev/null 2>&1; then \
	  npm ci --omit=optional --ignore-scripts --no-audit --no-fund --loglevel=error; fi

test: build peers
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 ctest --output-on-failure -j$(JOBS)
	@if [ -x $(CAN_VM) ]; then $(MAKE) --no-print-directory test-socketcan; \
	else echo "SocketCAN tests skipped: no $(CAN_VM)"; fi

# The driver over SocketCAN, then the program on a real controller under Xvfb, then the
# simulator's flood through a controller's full transmit queue, in a VM with vcan0, two real CAN
# controllers and can-utils, whatever the host kernel has; then the kernel's own slcan driver
# (slcand) hearing the simulator's slcan adapter. The replays take their captures from SAMPLES.
SAMPLES := ../shared/data/n2k-samples
test-socketcan: build
	$(CAN_VM) -H -t 600 -i $(abspath $(SAMPLES)) -e VEILLE_BUS_SAMPLES=$(abspath $(SAMPLES)) \
	  $(CURDIR)/$(BUILD)/tests/driver/socketcan ./socketcan_driver_test
	tests/support/in-can-vm-under-x $(CAN_VM) -H -t 600 -i $(CURDIR)/$(BUILD)/app \
	  -i $(abspath $(SAMPLES)) -e VEILLE_BUS_SAMPLES=$(abspath $(SAMPLES)) \
	  $(CURDIR)/$(BUILD)/tests/app/socketcan ./can_controller_end_to_end_test
	$(CAN_VM) -H -t 300 -i $(QT_PLUGINS)/canbus -i $(CURDIR)/tests/tools/flood-on-can-controller \
	  $(CURDIR)/$(BUILD)/tools $(CURDIR)/tests/tools/flood-on-can-controller
	$(CAN_VM) -t 300 -i $(abspath $(SAMPLES)) -i $(CURDIR)/tests/tools/slcan-kernel-peer \
	  -i $(CURDIR)/tests/support/processes.bash $(CURDIR)/$(BUILD)/tools \
	  $(CURDIR)/tests/tools/slcan-kernel-peer ./veille-bus-sim $(abspath $(SAMPLES))/candumpSample3.txt

# Longer fuzzing runs than the suite's ten seconds: the frame table, the virtual bus's lines, an
# slcan adapter's stream, then gateways' RAW lines.
fuzz: build
	$(BUILD)/tests/acquisition/frame_table_fuzz -max_total_time=300
	$(BUILD)/tests/driver/virtual_can_line_fuzz -max_total_time=120 \
	  -seed_inputs=tests/driver/fuzz-seeds/client-lines,tests/driver/fuzz-seeds/server-lines
	$(BUILD)/tests/driver/slcan_line_fuzz -max_total_time=120 \
	  -seed_inputs=tests/driver/fuzz-seeds/slcan-lines
	$(BUILD)/tests/driver/yd_raw_line_fuzz -max_total_time=120 -seed_inputs=tests/driver/fuzz-seeds/raw-lines

# Two minutes of fuzzing of the simulator's log reader, its corpus kept in the build.
fuzz-log: build
	mkdir -p $(BUILD)/fuzz-log-corpus
	$(BUILD)/tests/tools/can_log_fuzz -max_total_time=120 $(BUILD)/fuzz-log-corpus \
	  -seed_inputs=tests/tools/fuzz-seeds/log-format,tests/tools/fuzz-seeds/screen-format,tests/tools/fuzz-seeds/far-apart,tests/tools/fuzz-seeds/raw-format

# Benchmarks print figures; they are not part of the suite. The slcan one runs two floods of
# SECONDS (default 20) through the simulator's adapter, the gateway one its floods of SECONDS
# over TCP and UDP.
bench: build
	taskset -c 0 $(BUILD)/bench/frame_table_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 taskset -c 0 $(BUILD)/bench/kvaffdigital_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	taskset -c 0 $(BUILD)/bench/acquisition_loop_bench
	taskset -c 0 $(BUILD)/bench/driver_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	$(BUILD)/bench/slcan_bench $(BUILD)/tools/veille-bus-sim $(or $(SECONDS),20)
	$(BUILD)/bench/gateway_bench $(or $(SECONDS),20)

# The driver benchmark over SocketCAN, in the VM on vcan0: its figures are the VM's, ten to
# twenty-five times slower than the machine's.
bench-socketcan: configure
	cmake --build $(BUILD) -j$(JOBS) --target driver_bench
	$(CAN_VM) -e VEILLE_BUS_CHANNEL=socketcan:vcan0 $(CURDIR)/$(BUILD)/bench \
	  ./driver_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

# How long CAN_Init, CAN_Close and unloading keep the window's thread waiting: over the virtual
# bus here, then on the VM's real controller can0.
bench-driver-calls: configure
	cmake --build $(BUILD) -j$(JOBS) --target driver_calls_bench
	$(BUILD)/bench/driver-calls/driver_calls_bench
	$(CAN_VM) -H -e VEILLE_BUS_CHANNEL=socketcan:can0 $(CURDIR)/$(BUILD)/bench/driver-calls ./driver_calls_bench

# The tool end to end under a private X server, fed by the simulator over a private virtual
# bus: four flood rates and a run with the heading frame, SECONDS each (default 60), then a
# table and a plot. The soak: SECONDS (default 600) at a full bus. The tool is pinned to CPU 0;
# the simulator and the bus's server run on the other CPUs.
E2E_SECONDS := $(or $(SECONDS),60)
SOAK_SECONDS := $(or $(SECONDS),600)
E2E_RUN := tests/support/with-xvfb env QT_SCALE_FACTOR=1 taskset -c 0 $(BUILD)/bench/end_to_end_bench

bench-e2e: configure
	cmake --build $(BUILD) -j$(JOBS) --target end_to_end_bench
	$(E2E_RUN) e2e $(E2E_SECONDS) $(BUILD)/bench/end-to-end.png
	tests/support/with-xvfb env QT_SCALE_FACTOR=1 $(BUILD)/bench/end_to_end_bench busy $(E2E_SECONDS)

bench-soak: configure
	cmake --build $(BUILD) -j$(JOBS) --target end_to_end_bench
	$(E2E_RUN) soak $(SOAK_SECONDS)

# The tool on a slow computer: the VM's emulated CPU, 10 to 25 times slower than this machine's,
# with its two real CAN controllers, the tool under X on can0 and can-utils on can1: a boat's
# capture at its own pace, then SECONDS (default 30) of cangen filling the bus. The senders'
# controller gets a longer transmit queue than its default 10, which a burst of the capture fills.
SLOW_CAPTURE := ../shared/data/n2k-samples/candumpSample3.txt
SLOW_SECONDS := $(or $(SECONDS),30)
QT_PLUGINS = $(shell qtpaths6 --query QT_INSTALL_PLUGINS)
SLOW_VM_FILES := $(QT_PLUGINS)/canbus $(QT_PLUGINS)/platforms Xvfb xkbcomp /usr/share/X11/xkb /etc/fonts \
	/usr/share/fonts/truetype/dejavu $(CURDIR)/tests/support/with-xvfb $(abspath $(SLOW_CAPTURE))

bench-slow: configure
	cmake --build $(BUILD) -j$(JOBS) --target slow_cpu_bench
	$(CAN_VM) -H -t 900 $(addprefix -i ,$(SLOW_VM_FILES)) $(CURDIR)/$(BUILD)/bench/slow-cpu \
	  'ip link set can0 up type can bitrate 250000 && \
	  ip link set can1 txqueuelen 1000 up type can bitrate 250000 && \
	  $(CURDIR)/tests/support/with-xvfb ./slow_cpu_bench $(abspath $(SLOW_CAPTURE)) $(SLOW_SECONDS)'

clean:
	rm -rf $(BUILD)
