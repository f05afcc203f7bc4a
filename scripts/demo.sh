#!/bin/sh
# Makes a sample archive with the project's own generator, splits it, and
# lists what was written: the run the README shows. Runs in ./demo, which it
# makes afresh.
set -eu
build=$1
root=$(pwd)
rm -rf demo
mkdir -p demo/music
cd demo
"$root/$build/tests/barsgen" music/Stage.bars Intro:320 Loop:200:flagged Intro:176
echo "\$ soundpeel music"
"$root/$build/soundpeel" music
echo "\$ ls BWAV-Output/Stage"
LC_ALL=C ls BWAV-Output/Stage
