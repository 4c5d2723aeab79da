"""Runs the fake service's command line: python3 -m quenvo_fake --help."""

import sys

from quenvo_fake.cli import main

sys.exit(main())
