/* The launcher's work: reads the configuration, puts its directories in
 * front of the search paths, loads its libraries and starts its commands. */
#ifndef LAUNCHER_WORKER_H
#define LAUNCHER_WORKER_H

#include "launcher-report.h"

#include <string>

/* Runs the whole launch on the calling thread and calls report.finish () at
 * the end.  `launcher_dir` becomes the current directory; `config_name` is
 * taken relative to it unless absolute. */
void launcher_worker_run (const std::string &launcher_dir, const std::string &config_name,
                          LauncherReport &report);

#endif /* LAUNCHER_WORKER_H */
