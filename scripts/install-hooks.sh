#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the project's git hooks (scripts/hooks) in this clone: today the format check before
# each commit. CI runs the same check over the whole tree in `make test`.
set -eu
cd "$(dirname "$0")/.."
git config core.hooksPath scripts/hooks
echo "install-hooks: git now runs scripts/hooks/pre-commit before each commit"
