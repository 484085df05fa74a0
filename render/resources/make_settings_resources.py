#!/usr/bin/env python3
"""Generates the settings files of the resources folder:

  inifile.xml           the render defaults: root "config" with an empty "renderer_settings",
                        so every render setting keeps its built-in default
  default_settings.xml  the network settings every node starts from: no network manager,
                        no master search broadcast, no network manager host

Usage: make_settings_resources.py [output folder]   (default: Resources beside the sources)
"""

import os
import sys

INIFILE = """<?xml version="1.0" encoding="utf-8"?>
<config>
\t<renderer_settings>
\t</renderer_settings>
</config>
"""

DEFAULT_SETTINGS = """<?xml version="1.0" encoding="utf-8"?>
<settings>
\t<use_network_manager>false</use_network_manager>
\t<network_manager_hostname></network_manager_hostname>
\t<do_master_search_broadcast>false</do_master_search_broadcast>
</settings>
"""


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "Resources")
    os.makedirs(out_dir, exist_ok=True)
    for name, text in (("inifile.xml", INIFILE), ("default_settings.xml", DEFAULT_SETTINGS)):
        with open(os.path.join(out_dir, name), "w", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
