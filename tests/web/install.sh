#!/usr/bin/env bash
# Installs the pinned playwright-core (package-lock.json) into tests/web/node_modules with
# `npm ci`, unless that exact version is there already.
set -euo pipefail
cd "$(dirname "$0")"
wanted="$(node -e 'console.log(require("./package-lock.json").packages["node_modules/playwright-core"].version)')"
have="$(node -e 'try{console.log(require("./node_modules/playwright-core/package.json").version)}catch(e){console.log("")}')"
if [ "$wanted" != "$have" ]; then
  npm ci --no-audit --no-fund
fi
