# cmake-format's settings: the layout of obs-studio's CMake files, two spaces and 120 columns.
with section("parse"):
    # The tree's own functions, so that their keywords head their lists as CMake's own do.
    additional_commands = {
        "parlanta_add_test": {
            "pargs": 1,
            "flags": ["LIBOBS", "ENTRY"],
            "kwargs": {"SOURCES": "*", "LINKS": "*", "LABELS": "*"},
        },
        "parlanta_add_devservice_test": {
            "pargs": 1,
            "flags": ["LIBOBS", "ENTRY"],
            "kwargs": {"SOURCES": "*", "LINKS": "*", "LABELS": "*"},
        },
        "parlanta_support_library": {
            "pargs": 1,
            "kwargs": {"SOURCES": "*", "LINKS": "*"},
        },
    }

with section("format"):
    line_width = 120
    tab_size = 2
    use_tabchars = False
    max_subgroups_hwrap = 3
    max_pargs_hwrap = 6
    max_rows_cmdline = 2
    max_lines_hwrap = 1
    dangle_parens = False
    command_case = "canonical"
    keyword_case = "upper"
    autosort = False

with section("markup"):
    # Comments are prose: kept as written, not reflowed.
    enable_markup = False
