# The Debian package and its checks.
#   make package   build/package-deb/ostrevan_<version>_<arch>.deb, from a release build of its
#                  own with Debian's hardening flags
# `make test` then checks it: the validators and lintian on what it installs, and, as root,
# apt-get install of the .deb, the installed program under a virtual X server asking the sample
# server, and its removal.
.PHONY: package package-check

TEST_DEPS += package
PACKAGE_BUILD ?= build/package-deb

package:
	@scripts/deps.sh build package
	packaging/build-deb.sh $(PACKAGE_BUILD)

package-check: package
	packaging/tests/check-package.sh $(PACKAGE_BUILD) $(PACKAGE_BUILD)/ostrevan_*.deb
	packaging/tests/check-install.sh $(PACKAGE_BUILD)/ostrevan_*.deb \
	    $(PACKAGE_BUILD)/src/sample-server/ostrevan-sample-server

test-extra: package-check
