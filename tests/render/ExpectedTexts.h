#pragma once

#include <string>

// The usage text of the command line, byte for byte.
inline const std::string expected_usage =
    "------------Usage:------------\n"
    "tavrin_console scene_path [options]\n"
    "-h hostname[:port]           Specify master hostname and port to connect to\n"
    "-halt N                      Halt render after N seconds\n"
    "-haltspp N                   Halt render after N samples per pixel\n"
    "-tvio out_path               Path to write render TVI to\n"
    "-image_save_period N         Image save period (seconds)\n"
    "-frame_upload_period N       Frame upload period (seconds)\n"
    "-n s                         Network render slave mode\n"
    "-n m                         Network render master mode\n"
    "-n wm                        Network render working master mode\n"
    "-o out_path                  Path to write render PNG to\n"
    "-p port                      Network render master port to listen on\n"
    "-r tvi_path                  Resume render using Tavrin Image (.tvi) found "
    "at tvi_path\n"
    "-seed N                      Use the random number generator seed N\n"
    "-t N                         Use N render threads\n"
    "-v                           Print out version information\n"
    "-texro out_path              Path to write tone mapped EXR to\n"
    "-uexro out_path              Path to write un-tone mapped EXR to\n"
    "--ptest                      Performance test\n"
    "--dumpmetadata png_path      Dump PNG meta data from file at png_path\n"
    "--pack scene.tvs out.ptvs    Pack Tavrin scene scene.tvs to out.ptvs\n"
    "--unpack scene.tvs out       Unpack Tavrin PTVS or PTVM to out (at most 200 x its size, 256 MiB to 16 GiB)\n"
    "--unpack_limit N             With --unpack: let the files unpack to at most N MiB\n"
    "--tonemap scene.tvs in.tvi out.png   Tonemap in.tvi using parameters in "
    "scene.tvs, to out.png\n"
    "--thread_priority [belownormal|normal]\n"
    "------------------------------\n";
