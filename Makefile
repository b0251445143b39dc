# One entry point for a fresh Debian 12 machine: installs what is missing, builds, tests.
BUILD := build
PACKAGES := cmake make clang libclang-rt-14-dev libgtest-dev libbenchmark-dev \
	qt6-base-dev qt6-serialbus-dev libqt6serialbus6-bin qt6-tools-dev libqt6opengl6-dev \
	libx11-dev libxtst-dev xvfb xauth xdotool x11-utils imagemagick evilwm \
	weston xwayland qt6-wayland dbus-daemon at-spi2-core python3-pyatspi python3-can
# Node.js, with which make test installs canboatjs, a peer of the gateway tests.
PACKAGES += nodejs
# What builds socketcand, a peer of the socketcand link that Debian does not package.
PACKAGES += meson ninja-build libconfig-dev
# The Debian package: its build and Debian's checks of it.
PACKAGES += dpkg-dev lintian desktop-file-utils appstream man-db groff-base
# The simulator's reader of pcap and pcapng captures, and tcpdump, a peer that reads them too.
PACKAGES += libpcap-dev tcpdump
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)
JOBS := $(shell nproc)
# The harness, beside the repository, that runs a command in a VM whose kernel has vcan.
CAN_VM := ../shared/tools/qemu-can/run-in-can-vm

.PHONY: deps peers configure build package run test test-socketcan fuzz fuzz-log bench bench-socketcan bench-driver-calls bench-recording \
	bench-e2e bench-soak bench-slow bench-busy bench-busy-socketcan clean \
	deps-arm64 configure-arm64 build-arm64 package-arm64 test-arm64 bench-slow-arm64

# Installs those of the packages given that are missing: one question to dpkg when all are there
# (one a package took seconds, asked at every make run), then one a package to name the others.
install_missing = @if ! status=$$(dpkg-query -W -f='$${Status}\n' $(1) 2>/dev/null) || \
	  printf '%s\n' "$$status" | grep -qvx 'install ok installed'; then \
	missing=$$(for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	fi; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

deps:
	$(call install_missing,$(PACKAGES))

# Ninja: a build with nothing to do takes a fifth of a second, where make's own generated
# makefiles took 10 to 35 s, one make and one dependency scan a target each time.
configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || \
	  CXX=clang++ cmake -G Ninja -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The Debian package build/veille-bus_<version>_<arch>.deb, of only what it holds.
package: configure
	cmake --build $(BUILD) -j$(JOBS) --target package_contents
	cmake --build $(BUILD) --target package

# The tool on a private virtual bus fed by the simulator, or on VEILLE_BUS_CHANNEL when set: only
# what that runs is built (the program, its driver and pictures, the simulator), once a display
# is known to be there.
run:
	@if [ -z "$${DISPLAY:-}" ] && [ -z "$${WAYLAND_DISPLAY:-}" ]; then \
	  echo "Veille_bus needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set." >&2; \
	  echo "Run it from a desktop session (or under Xvfb, e.g. xvfb-run make run)." >&2; exit 1; fi
	@$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j$(JOBS) --target veille_bus veille-bus-sim
	simulator/run-with-simulator $(BUILD)

# canboatjs at the version its lock file pins, into the build, without its optional serial-port
# build; Debian's npm where Node.js came without one. Actisense's SDK, from its sources beside the
# project, unpacked into the build for its Python utilities.
ACTISENSE_SDK_SOURCES := ../shared/peers/actisense-sdk-859e959.tar.gz
peers: deps configure
	@command -v npm >/dev/null || DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends npm >/dev/null
	@mkdir -p $(BUILD)/canboatjs
	@cp tests/support/canboatjs/package.json tests/support/canboatjs/package-lock.json $(BUILD)/canboatjs/
	@cd $(BUILD)/canboatjs && if ! npm ls --omit=optional >/dev/null 2>&1; then \
	  npm ci --omit=optional --ignore-scripts --no-audit --no-fund --loglevel=error; fi
	@if [ ! -f $(ACTISENSE_SDK_SOURCES) ]; then echo "Actisense SDK tests skipped: no $(ACTISENSE_SDK_SOURCES)"; \
	elif [ ! -d $(BUILD)/peers/actisense-sdk/code ]; then \
	  mkdir -p $(BUILD)/peers/actisense-sdk && tar -xzf $(ACTISENSE_SDK_SOURCES) -C $(BUILD)/peers/actisense-sdk --strip-components=1; fi

test: build peers
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 ctest --output-on-failure -j$(JOBS)
	@if [ -x $(CAN_VM) ]; then $(MAKE) --no-print-directory test-socketcan; \
	else echo "SocketCAN tests skipped: no $(CAN_VM)"; fi

# socketcand, from its own sources beside the project, built into the build for the VM.
SOCKETCAND_SOURCES := ../shared/peers/socketcand-6dd5d33.tar.gz
SOCKETCAND := $(BUILD)/peers/socketcand/build/src/socketcand
$(SOCKETCAND): $(SOCKETCAND_SOURCES) | deps
	rm -rf $(BUILD)/peers/socketcand && mkdir -p $(BUILD)/peers/socketcand
	tar -xzf $(SOCKETCAND_SOURCES) -C $(BUILD)/peers/socketcand --strip-components=1
	cd $(BUILD)/peers/socketcand && meson setup -Dlibconfig=true --buildtype=release build >/dev/null && \
	  meson compile -C build >/dev/null

# The driver over SocketCAN, then the program on a real controller under Xvfb, then the
# simulator's flood through a controller's full transmit queue, in a VM with vcan0, two real CAN
# controllers and can-utils, whatever the host kernel has; then the kernel's own slcan driver
# (slcand) hearing the simulator's slcan adapter; then can-utils' candump on a controller as the
# far end of the candump link, and socketcand on a controller as the far end of the socketcand
# link; then a recording of a controller's frames played by canplayer. The replays take their
# captures from SAMPLES.
SAMPLES := tests/data/n2k-samples
test-socketcan: build $(SOCKETCAND)
	$(CAN_VM) -H -t 600 -i $(abspath $(SAMPLES)) -e VEILLE_BUS_SAMPLES=$(abspath $(SAMPLES)) \
	  $(CURDIR)/$(BUILD)/tests/driver/socketcan/in-vm ./socketcan_driver_test
	tests/support/in-can-vm-under-x $(CAN_VM) -H -t 600 -i $(CURDIR)/$(BUILD)/app \
	  -i $(abspath $(SAMPLES)) -e VEILLE_BUS_SAMPLES=$(abspath $(SAMPLES)) \
	  $(CURDIR)/$(BUILD)/tests/app/socketcan ./can_controller_end_to_end_test
	$(CAN_VM) -H -t 300 -i $(QT_PLUGINS)/canbus -i $(CURDIR)/tests/simulator/socketcan/flood-on-can-controller \
	  $(CURDIR)/$(BUILD)/simulator $(CURDIR)/tests/simulator/socketcan/flood-on-can-controller
	$(CAN_VM) -t 300 -i $(abspath $(SAMPLES)) -i $(CURDIR)/tests/simulator/slcan/slcan-kernel-peer \
	  -i $(CURDIR)/tests/support/processes.bash $(CURDIR)/$(BUILD)/simulator \
	  $(CURDIR)/tests/simulator/slcan/slcan-kernel-peer ./veille-bus-sim $(abspath $(SAMPLES))/candumpSample3.txt
	$(CAN_VM) -H -t 300 -i $(CURDIR)/tests/driver/candump/candump-on-can-controller \
	  -i $(CURDIR)/tests/support/processes.bash $(CURDIR)/$(BUILD)/tests/driver/ydraw \
	  $(CURDIR)/tests/driver/candump/candump-on-can-controller ./ydraw_probe
	$(CAN_VM) -H -t 300 -i $(CURDIR)/tests/driver/socketcand/socketcand-on-can-controller \
	  -i $(CURDIR)/tests/support/processes.bash -i $(CURDIR)/$(SOCKETCAND) $(CURDIR)/$(BUILD)/tests/driver/ydraw \
	  $(CURDIR)/tests/driver/socketcand/socketcand-on-can-controller ./ydraw_probe $(CURDIR)/$(SOCKETCAND)
	$(CAN_VM) -H -t 300 -i $(CURDIR)/tests/driver/socketcan/recording-replayed-by-canplayer \
	  -i $(CURDIR)/tests/support/processes.bash $(CURDIR)/$(BUILD)/tests/driver/ydraw \
	  $(CURDIR)/tests/driver/socketcan/recording-replayed-by-canplayer ./ydraw_probe

# Longer fuzzing runs than the suite's ten seconds: the frame table, the virtual bus's lines, an
# slcan adapter's stream, then gateways' RAW lines.
fuzz: build
	$(BUILD)/tests/acquisition/frame_table_fuzz -max_total_time=300
	$(BUILD)/tests/driver/virtualcan/virtual_can_line_fuzz -max_total_time=120 \
	  -seed_inputs=tests/driver/virtualcan/fuzz-seeds/client-lines,tests/driver/virtualcan/fuzz-seeds/server-lines
	$(BUILD)/tests/driver/slcan/slcan_line_fuzz -max_total_time=120 \
	  -seed_inputs=tests/driver/slcan/fuzz-seeds/slcan-lines
	$(BUILD)/tests/driver/ydraw/yd_raw_line_fuzz -max_total_time=120 -seed_inputs=tests/driver/ydraw/fuzz-seeds/raw-lines
	$(BUILD)/tests/driver/actisense/actisense_frame_fuzz -max_total_time=120 \
	  -seed_inputs=tests/driver/actisense/fuzz-seeds/frames
	$(BUILD)/tests/driver/n2kascii/n2k_ascii_line_fuzz -max_total_time=120 \
	  -seed_inputs=tests/driver/n2kascii/fuzz-seeds/n2k-ascii-lines
	$(BUILD)/tests/driver/mxpgn/mxpgn_sentence_fuzz -max_total_time=120 \
	  -seed_inputs=tests/driver/mxpgn/fuzz-seeds/sentences
	$(BUILD)/tests/driver/pcdin/pcdin_sentence_fuzz -max_total_time=120 \
	  -seed_inputs=tests/driver/pcdin/fuzz-seeds/sentences
	$(BUILD)/tests/driver/candump/candump_line_fuzz -max_total_time=120 \
	  -seed_inputs=tests/driver/candump/fuzz-seeds/candump-lines
	$(BUILD)/tests/driver/socketcand/socketcand_message_fuzz -max_total_time=120 \
	  -seed_inputs=tests/driver/socketcand/fuzz-seeds/socketcand-messages

# Two minutes of fuzzing of the simulator's log reader, its corpus kept in the build.
# The new formats' seeds: canboat's text, pcap and pcapng captures, an EBL log.
LOG_SEEDS := tests/simulator/traffic/fuzz-seeds/canboat-plain-format,tests/simulator/traffic/fuzz-seeds/canboat-fast-format,tests/simulator/traffic/fuzz-seeds/pcap-capture,tests/simulator/traffic/fuzz-seeds/pcapng-capture,tests/simulator/traffic/fuzz-seeds/ebl-log
fuzz-log: build
	mkdir -p $(BUILD)/fuzz-log-corpus
	$(BUILD)/tests/simulator/traffic/can_log_fuzz -max_total_time=120 $(BUILD)/fuzz-log-corpus \
	  -seed_inputs=tests/simulator/traffic/fuzz-seeds/log-format,tests/simulator/traffic/fuzz-seeds/screen-format,tests/simulator/traffic/fuzz-seeds/far-apart,tests/simulator/traffic/fuzz-seeds/raw-format,tests/simulator/traffic/fuzz-seeds/n2k-ascii-format,tests/simulator/traffic/fuzz-seeds/ikonvert-format,$(LOG_SEEDS)

# Benchmarks print figures; they are not part of the suite. The slcan one runs two floods of
# SECONDS (default 20) through the simulator's adapter, the gateway one its floods of SECONDS
# through each gateway link, over TCP, UDP or a pseudo-terminal.
bench: build
	taskset -c 0 $(BUILD)/bench/acquisition/frame_table_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 taskset -c 0 $(BUILD)/bench/kvAffDigital/kvaffdigital_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	taskset -c 0 $(BUILD)/bench/acquisition/acquisition_loop_bench
	$(BUILD)/bench/platform/hand_off_bench
	taskset -c 0 $(BUILD)/bench/driver/driver_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	taskset -c 0 $(BUILD)/bench/driver/common/message_frames_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	taskset -c 0 $(BUILD)/bench/driver/plugged_adapters_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	taskset -c 0 $(BUILD)/bench/simulator/log_reader_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	$(BUILD)/bench/driver/slcan/slcan_bench $(BUILD)/simulator/veille-bus-sim $(or $(SECONDS),20)
	$(BUILD)/bench/driver/ydraw/gateway_bench $(or $(SECONDS),20)

# The driver benchmark over SocketCAN, in the VM on vcan0: its figures are the VM's, ten to
# twenty-five times slower than the machine's.
bench-socketcan: configure
	cmake --build $(BUILD) -j$(JOBS) --target driver_bench
	$(CAN_VM) -e VEILLE_BUS_CHANNEL=socketcan:vcan0 $(CURDIR)/$(BUILD)/bench/driver \
	  ./driver_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

# How long CAN_Init, CAN_Close and unloading keep the window's thread waiting: over the virtual
# bus here, then on the VM's real controller can0.
bench-driver-calls: configure
	cmake --build $(BUILD) -j$(JOBS) --target driver_calls_bench
	$(BUILD)/bench/driver/driver-calls/driver_calls_bench
	$(CAN_VM) -H -e VEILLE_BUS_CHANNEL=socketcan:can0 $(CURDIR)/$(BUILD)/bench/driver/driver-calls ./driver_calls_bench

# What recording every received frame costs the link's thread: one frame handed to the queue,
# then floods unrecorded and recorded at two rates of SECONDS each (default 20); and the log's
# size for a minute of a busy boat's bus.
bench-recording: configure
	cmake --build $(BUILD) -j$(JOBS) --target recording_bench queue_push_bench
	taskset -c 0 $(BUILD)/bench/driver/queue_push_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	$(BUILD)/bench/driver/recording_bench $(or $(SECONDS),20)

# The tool end to end under a private X server, fed by the simulator over a private virtual
# bus: four flood rates and a run with the heading frame, SECONDS each (default 60), then a
# table and a plot. The soak: SECONDS (default 600) at a full bus. The tool is pinned to CPU 0;
# the simulator and the bus's server run on the other CPUs.
E2E_SECONDS := $(or $(SECONDS),60)
SOAK_SECONDS := $(or $(SECONDS),600)
E2E_RUN := tests/support/with-xvfb env QT_SCALE_FACTOR=1 taskset -c 0 $(BUILD)/bench/app/end_to_end_bench

bench-e2e: configure
	cmake --build $(BUILD) -j$(JOBS) --target end_to_end_bench
	$(E2E_RUN) e2e $(E2E_SECONDS) $(BUILD)/bench/app/end-to-end.png
	tests/support/with-xvfb env QT_SCALE_FACTOR=1 $(BUILD)/bench/app/end_to_end_bench busy $(E2E_SECONDS)

bench-soak: configure
	cmake --build $(BUILD) -j$(JOBS) --target end_to_end_bench
	$(E2E_RUN) soak $(SOAK_SECONDS)

# The tool on a slow computer: the VM's emulated CPU, 10 to 25 times slower than this machine's,
# with its two real CAN controllers, the tool under X on can0 and can-utils on can1: a boat's
# capture at its own pace, then SECONDS (default 30) of cangen filling the bus, then all of it again
# with a screen reader attached (amd64 only). The senders'
# controller gets a longer transmit queue than its default 10, which a burst of the capture fills.
SLOW_CAPTURE := tests/data/n2k-samples/candumpSample3.txt
SLOW_SECONDS := $(or $(SECONDS),30)
QT_PLUGINS = $(shell qtpaths6 --query QT_INSTALL_PLUGINS)
WINDOW_VM_FILES := $(QT_PLUGINS)/canbus $(QT_PLUGINS)/platforms Xvfb xkbcomp /usr/share/X11/xkb /etc/fonts \
	/usr/share/fonts/truetype/dejavu $(CURDIR)/tests/support/with-xvfb
SLOW_VM_FILES := $(WINDOW_VM_FILES) $(abspath $(SLOW_CAPTURE))

# The same again with a screen reader attached: the accessibility bus, its registry and a
# python3-pyatspi client (bench/app/screen-reader), Debian's python with its modules.
MULTIARCH = $(shell dpkg-architecture -qDEB_HOST_MULTIARCH)
READER_VM_FILES = /usr/bin/python3 /usr/bin/python3.11 /usr/lib/python3.11 /usr/lib/python3/dist-packages/gi \
	/usr/lib/python3/dist-packages/pyatspi /usr/lib/$(MULTIARCH)/girepository-1.0 /usr/lib/$(MULTIARCH)/libatspi.so.0 \
	/usr/libexec/at-spi-bus-launcher /usr/libexec/at-spi2-registryd /usr/share/defaults/at-spi2 \
	/usr/share/dbus-1/accessibility-services /usr/share/glib-2.0/schemas dbus-daemon dbus-send $(CURDIR)/tests/support/with-atspi \
	$(CURDIR)/tests/support/processes.bash $(CURDIR)/bench/app/screen-reader
SLOW_READER_RUN = && $(CURDIR)/tests/support/with-xvfb $(CURDIR)/tests/support/with-atspi \
	  ./slow_cpu_bench $(abspath $(SLOW_CAPTURE)) $(SLOW_SECONDS) $(CURDIR)/bench/app/screen-reader

# $(1): the build, $(2): the harness's options and files, $(3): what the VM does first, $(4): what
# it does after.
slow_cpu_bench = $(CAN_VM) -H -m 2048 -t 1800 $(2) $(CURDIR)/$(1)/bench/app/slow-cpu \
	  '$(3)ip link set can0 up type can bitrate 250000 && \
	  ip link set can1 txqueuelen 1000 up type can bitrate 250000 && \
	  $(CURDIR)/tests/support/with-xvfb ./slow_cpu_bench $(abspath $(SLOW_CAPTURE)) $(SLOW_SECONDS)$(4)'

bench-slow: configure
	cmake --build $(BUILD) -j$(JOBS) --target slow_cpu_bench hand_off_bench
	$(CAN_VM) -t 300 $(CURDIR)/$(BUILD)/bench/platform ./hand_off_bench
	$(call slow_cpu_bench,$(BUILD),$(addprefix -i ,$(SLOW_VM_FILES) $(READER_VM_FILES)),,$(SLOW_READER_RUN))

# The tool beside busy processes, end to end as bench-e2e runs it but on every CPU: floods over
# the private virtual bus and over a gateway's RAW lines on TCP at 10, 360, 1 908, 20 000 and
# 100 000 frames/s, beside none, two and eight processes spinning on CPUs of their own, then the
# fast floods beside two and eight again while a VM's two vCPUs spin; SECONDS each (default 20).
# BEFORE names the build directory of another tree, the same benchmark before a change: each
# flood then runs on both builds in turn, under the same busy processes, in one table.
BUSY_SECONDS := $(or $(SECONDS),20)
BUSY_BEFORE = $(if $(BEFORE),--before $(abspath $(BEFORE))/bench/app/end_to_end_bench)
busy_builds = cmake --build $(BUILD) -j$(JOBS) --target end_to_end_bench \
	$(if $(BEFORE),&& cmake --build $(BEFORE) -j$(JOBS) --target end_to_end_bench)

bench-busy: configure
	$(busy_builds)
	tests/support/with-xvfb env QT_SCALE_FACTOR=1 $(BUILD)/bench/app/end_to_end_bench floods $(BUSY_SECONDS) \
	  --vm $(abspath $(CAN_VM)) $(BUSY_BEFORE)

# The same over SocketCAN, in the VM (four vCPUs) on vcan0: 1 908 and 20 000 frames/s asked,
# beside none and two busy processes there. The VM's CPU keeps a share of the fast flood; kept/s
# says how much.
bench-busy-socketcan: configure
	$(busy_builds)
	$(CAN_VM) -c 4 -m 2048 -t 1800 $(addprefix -i ,$(WINDOW_VM_FILES) $(CURDIR)/$(BUILD)/simulator/veille-bus-sim \
	  $(if $(BEFORE),$(abspath $(BEFORE))/bench/app $(abspath $(BEFORE))/simulator/veille-bus-sim)) \
	  $(CURDIR)/$(BUILD)/bench/app '$(CURDIR)/tests/support/with-xvfb env QT_SCALE_FACTOR=1 ./end_to_end_bench socketcan-floods $(BUSY_SECONDS) $(BUSY_BEFORE)'

# ---- arm64: a Raspberry Pi's Debian 12 arm64, cross-built on this machine ----
# The host's clang for aarch64 through Debian's multiarch (cmake/aarch64-linux-gnu.cmake): the
# :arm64 -dev packages beside the host's own, the host's Qt tools, and the pictures and the digit
# strip drawn by the native build's programs. Its programs run here under qemu-user (binfmt), and
# on the VM harness's emulated ARM machine (-a arm64).
ARM64_BUILD := build-arm64
ARM64_LIBRARIES := libc6-dev libstdc++-12-dev libclang-rt-14-dev qt6-base-dev qt6-serialbus-dev \
	qt6-tools-dev libqt6opengl6-dev qt6-wayland libgtest-dev libbenchmark-dev libx11-dev libxtst-dev \
	libpcap-dev
# The ARM machine's X server, keymap compiler and xdotool come unpacked from their arm64 packages,
# whose amd64 twins hold the same paths here; these are the libraries they need.
ARM64_X_PROGRAMS := xvfb x11-xkb-utils xdotool
ARM64_X_LIBRARIES := libpixman-1-0 libxfont2 libunwind8 libaudit1 libgl1 libxaw7 libxkbfile1 libxt6 \
	libxrandr2 libxdo3
ARM64_PACKAGES := binutils-aarch64-linux-gnu qemu-user-static binfmt-support qemu-system-arm \
	$(addsuffix :arm64,$(ARM64_LIBRARIES) $(ARM64_X_LIBRARIES))
ARM64_X := $(ARM64_BUILD)/arm64-x
ARM64_QT_PLUGINS := /usr/lib/aarch64-linux-gnu/qt6/plugins
ARM64_UNPACKED := $(CURDIR)/$(ARM64_BUILD)/tests/package/unpacked

deps-arm64: deps
	@dpkg --print-foreign-architectures | grep -qx arm64 || \
	  { $(SUDO) dpkg --add-architecture arm64 && $(SUDO) apt-get update -qq; }
	$(call install_missing,$(ARM64_PACKAGES))
	@# arm64 programs run under qemu-user however they are started, as tests start them.
	@binfmt=/proc/sys/fs/binfmt_misc; [ -e $$binfmt/qemu-aarch64 ] || { \
	  [ -e $$binfmt/register ] || $(SUDO) mount -t binfmt_misc binfmt_misc $$binfmt; \
	  $(SUDO) update-binfmts --import qemu-aarch64 2>/dev/null; \
	  [ -e $$binfmt/qemu-aarch64 ] || $(SUDO) update-binfmts --enable qemu-aarch64; }

configure-arm64: configure deps-arm64
	cmake --build $(BUILD) -j$(JOBS) --target build_programs
	@[ -f $(ARM64_BUILD)/CMakeCache.txt ] || \
	  cmake -G Ninja -S . -B $(ARM64_BUILD) --toolchain cmake/aarch64-linux-gnu.cmake \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DVEILLE_BUS_BUILD_PROGRAMS=$(CURDIR)/$(BUILD)/BuildPrograms.cmake >/dev/null

build-arm64: configure-arm64
	cmake --build $(ARM64_BUILD) -j$(JOBS)

# The Debian package build-arm64/veille-bus_<version>_arm64.deb, of only what it holds.
package-arm64: configure-arm64
	cmake --build $(ARM64_BUILD) -j$(JOBS) --target package_contents
	cmake --build $(ARM64_BUILD) --target package

$(ARM64_X)/usr/bin/Xvfb: | deps-arm64
	rm -rf $(ARM64_X) && mkdir -p $(ARM64_X)/debs
	cd $(ARM64_X)/debs && apt-get download -q $(addsuffix :arm64,$(ARM64_X_PROGRAMS))
	for deb in $(ARM64_X)/debs/*.deb; do dpkg-deb -x $$deb $(ARM64_X); done

# tests/support/qemu-user-fork.c, preloaded by name: the arm64 programs find it in its arm64
# folder, the machine's own programs (which skip a library of another architecture) an empty one.
QEMU_USER_FORK := $(CURDIR)/$(ARM64_BUILD)/qemu-user-fork
QEMU_USER_FORK_LIBRARY := libqemu-user-fork.so

$(QEMU_USER_FORK)/arm64/$(QEMU_USER_FORK_LIBRARY): tests/support/qemu-user-fork.c | configure-arm64
	mkdir -p $(QEMU_USER_FORK)/arm64 $(QEMU_USER_FORK)/native
	clang --target=aarch64-linux-gnu -shared -fPIC -O2 -Wall -Wextra -o $@ $<
	clang -shared -fPIC -o $(QEMU_USER_FORK)/native/$(QEMU_USER_FORK_LIBRARY) -x c /dev/null

# The arm64 suite under qemu-user, the package's own tests among it; then, on the emulated ARM
# machine with its two real CAN controllers, the driver's SocketCAN tests and the unpacked
# package's program on can0 under Xvfb, as test-socketcan does for amd64. LeakSanitizer cannot
# stop a program's threads under qemu-user: the fuzzers look for leaks in the amd64 suite only.
# Debian 12's qemu-user does not pass on SO_RXQ_OVFL (the gateways' UDP socket) nor a serial
# line's speed, so the cases that need them run in the amd64 suite only.
QEMU_USER_LACKS := Datagram|InitSaysWhyTheGatewayCannotBeReached|InitSaysWhyTheMiniPlexCannotBeReached|OverUdp|"udp"|^serial_device$$
test-arm64: build-arm64 $(ARM64_X)/usr/bin/Xvfb $(QEMU_USER_FORK)/arm64/$(QEMU_USER_FORK_LIBRARY)
	cd $(ARM64_BUILD) && ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 \
	  LD_LIBRARY_PATH=$(QEMU_USER_FORK)/arm64:$(QEMU_USER_FORK)/native LD_PRELOAD=$(QEMU_USER_FORK_LIBRARY) \
	  ctest --output-on-failure -j$(JOBS) -E '$(QEMU_USER_LACKS)'
	$(CAN_VM) -a arm64 -H -t 900 -i $(abspath $(SAMPLES)) -e VEILLE_BUS_SAMPLES=$(abspath $(SAMPLES)) \
	  $(CURDIR)/$(ARM64_BUILD)/tests/driver/socketcan/in-vm ./socketcan_driver_test
	tests/support/in-can-vm-under-x $(CAN_VM) -a arm64 -x $(CURDIR)/$(ARM64_X) -H -t 900 \
	  -i $(ARM64_UNPACKED) -e VEILLE_BUS_UNDER_TEST=$(ARM64_UNPACKED)/usr/bin/veille-bus \
	  -i $(abspath $(SAMPLES)) -e VEILLE_BUS_SAMPLES=$(abspath $(SAMPLES)) \
	  $(CURDIR)/$(ARM64_BUILD)/tests/app/socketcan ./can_controller_end_to_end_test

# bench-slow on the emulated ARM machine.
bench-slow-arm64: configure-arm64 $(ARM64_X)/usr/bin/Xvfb
	cmake --build $(ARM64_BUILD) -j$(JOBS) --target slow_cpu_bench
	$(call slow_cpu_bench,$(ARM64_BUILD),-a arm64 $(addprefix -i ,$(ARM64_QT_PLUGINS)/canbus \
	  $(ARM64_QT_PLUGINS)/platforms $(CURDIR)/$(ARM64_X)/usr/bin /usr/share/X11/xkb /etc/fonts \
	  /usr/share/fonts/truetype/dejavu $(CURDIR)/tests/support/with-xvfb $(abspath $(SLOW_CAPTURE)))\
	  ,cp $(CURDIR)/$(ARM64_X)/usr/bin/Xvfb $(CURDIR)/$(ARM64_X)/usr/bin/xkbcomp /usr/bin && )

clean:
	rm -rf $(BUILD) $(ARM64_BUILD)
