# The README's commands. Both install what is missing on a fresh Debian 12 machine.
.PHONY: run test deps

deps:
	@bash tools/ci/install_deps.sh

# ARGS go to the program after its path, e.g. make run ARGS=--tray
run: deps
	@bash tools/ci/run_program.sh $(ARGS)

test: deps
	@bash tools/ci/run_tests.sh
