# The README's commands. Both install what is missing on a fresh Debian 12 machine.
.PHONY: test deps

deps:
	@bash tools/ci/install_deps.sh

test: deps
	@bash tools/ci/run_tests.sh
