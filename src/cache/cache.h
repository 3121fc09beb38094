// Operations of the start-up cache management. Like the launcher core, each
// takes what it works on as parameters and can be called from a test.
#ifndef LAUNCHER_CACHE_H
#define LAUNCHER_CACHE_H

#include "launcher_types.h"

#include <stdio.h>

// ----- Image identity and cache names ----------------------------------------
// The identity is a 32-bit hash (h = h * 33 + byte, from 5381) over the
// runtime's release file, the size of its modules image, the tool name, the
// arguments file and the application's modules, so that a change to any of
// them lands in another image cache directory.

// Folds every byte of a file into the identity. 1 when the whole file was
// read; 0 when it cannot be opened (identity unchanged) or a read failed.
// Only a regular file of at most INSTALLED_FILE_LIMIT bytes is read, in one
// read that never waits (platform_read_file).
int hash_file(uint32_t* identity, const char* path);

// Which installed file an image identity could not take, and why: `path`
// null for the modules image (or when nothing failed), `read` the
// PLATFORM_READ_* value of that file.
struct IdentityFailure {
    const char* path;
    int read;
};

// The image identity of a launch. 1 and the identity on success; 0 when the
// runtime or the installed application cannot be inspected (no message).
// Every file is read, whole (the check after a training sees a file
// changed meanwhile).
int image_identity(uint32_t* identity, const char* tool_name, int args_file_present,
                   int app_modules_present, const LauncherPaths* paths);

// image_identity for the launch itself, which reads each file once: the
// arguments file is folded from paths->args_text when the launch holds it
// (the bytes its options came from); also gives the runtime's feature
// version from the release file bytes it folded (when feature_version is
// not null), and what failed (when failure is not null).
int image_identity_reporting(uint32_t* identity, int* feature_version, const char* tool_name,
                             int args_file_present, int app_modules_present,
                             const LauncherPaths* paths, IdentityFailure* failure);

// Below this many descriptors (platform_descriptor_limit) a launch in mode
// auto uses and makes no cache: a cached launch holds one descriptor more
// than java, a recording one three (the image cache directory, the marker,
// the helper's pipe), and a training's walk and children about ten.
enum {
    CACHE_DESCRIPTOR_FLOOR = 32,
};

// Forms the cache root, image cache directory, AOT cache file and attempt
// marker under the user cache directory; with none (or one whose path holds
// a %, which the VM would expand), forms nothing and clears
// user_cache_present. Touches nothing on disk.
void name_cache_directory(CacheNames* names, uint32_t identity);

// ----- Cache policy -------------------------------------------------------------

// The runtime's VM: OpenJ9 when one of its VM directories holds a file whose
// name contains "j9vm", else the server VM when its library is a file.
int detect_runtime_kind(const LauncherPaths* paths);

// The Java feature version of a release file's first JAVA_VERSION="..." line:
// the first number of the value, or the second one behind "1." (so
// "17.0.15" is 17 and "1.8.0_412" is 8). 0 when the file cannot be read, has
// no such line, or its value does not begin with a number other than 0.
int read_feature_version(const char* release_file);

// The same from a release file's bytes.
int feature_version_of_release(const char* text, size_t length);

// The launch's feature version: the one its image identity took from the
// release file, or read_feature_version when none was taken.
int runtime_feature_version(const LauncherPaths* paths);

// The cache a server VM gets by its feature version (0: unknown, which keeps
// the AOT cache): ServerCache_Aot, _Archive or _None.
int server_cache_for_version(int feature_version);

// The branch a launch takes, or one of the three refusals (message printed,
// 0 returned). Nothing is created or removed on disk. A server VM's rows hold
// for both of its caches (server_cache, ServerCache_Aot or _Archive); only
// the branch and the message name the cache.
int select_cache_branch(const char* tool_name, int aot_mode, int runtime_kind, int server_cache,
                        int main_class, int user_cache_present, int training_child,
                        int separate_runtime, int* branch);

// The cache step of a launch, after the image identity: runtime kind, cache
// names, the training variables, the branch and what it puts into the plan.
// Returns 1 to go on with the launch, or 0 with the exit status to end it with
// (its message printed).
int run_cache_step(LauncherContext* context, int* exit_status);

// The cache step of a launch that the JDK launcher library started again:
// no election, no training, no helper. When its first run recorded a class
// list, it records into the same list (named after the process id, which
// the new start kept); otherwise it passes the kind's cache when it is
// usable. Always 1.
int resume_restarted_launch(LauncherContext* context, int kind_id, LaunchPlan* plan);

// The path as a VM of this process is given it (platform_vm_path): a file
// inside a checked directory is reached through that very directory.
// `buffer` holds PATH_TEXT_SIZE bytes.
const char* vm_path(char* buffer, const char* path);

// ----- Training runs --------------------------------------------------------------
// A training parent starts its own executable with its unchanged command line
// and two variables set: the training identifier (the parent's process id)
// and the phase. The child runs the tool once with the VM options of its
// phase and its output appended to a temporary file named after the
// identifier.

#define TRAINING_ID_VARIABLE "_ORVEL_LAUNCHER_AOT_TRAINING"
#define TRAINING_PHASE_VARIABLE "_ORVEL_LAUNCHER_AOT_PHASE"
// Set by a training child to its own process id once its checks passed, so
// that the launchers its tool starts know themselves for descendants.
#define TRAINING_MARK_VARIABLE "_ORVEL_LAUNCHER_AOT_CHILD"
// The phase names a parent sets and a child reads.
#define TRAINING_PHASE_RECORD "record"
#define TRAINING_PHASE_CREATE "create"
#define TRAINING_PHASE_OPENJ9 "openj9"
#define TRAINING_PHASE_ARCHIVE "archive"
// A main-class tool's class list: the recording child of mode create, the
// helper that assembles the list after the launch, and its dump child.
#define TRAINING_PHASE_CLASS_LIST "classlist"
#define TRAINING_PHASE_ASSEMBLY "assembly"
#define TRAINING_PHASE_DUMP "dump"
// The handles the assembly helper inherited, as the platform names them.
#define ASSEMBLY_HANDLES_VARIABLE "_ORVEL_LAUNCHER_AOT_HANDLES"
// Read only by a build with the test hooks (LAUNCHER_TEST_HOOKS): the dump's
// time limit in seconds, shorter than its own, so that a test sees a hung
// dump ended.
#define TEST_DUMP_TIME_LIMIT_VARIABLE "_ORVEL_LAUNCHER_TEST_DUMP_TIME_LIMIT"

// Which branch a training child runs in, for the check of its phase.
enum TrainingBranch {
    TrainingBranch_ServerVm = 0,  // record and create
    TrainingBranch_OpenJ9 = 1,    // openj9
    TrainingBranch_Archive = 2,   // archive
    TrainingBranch_ClassList = 3, // classlist and dump
};

// Temporary files of one training parent in the image cache directory.
struct TrainingNames {
    char cache[PATH_TEXT_SIZE];          // ".<id>.aot.tmp"
    char configuration[PATH_TEXT_SIZE];  // ".<id>.aot.tmp.config"
    char vm_log[PATH_TEXT_SIZE];         // ".<id>.log.tmp"
    char output[PATH_TEXT_SIZE];         // ".<id>.out.tmp"
    char unified_log[PATH_TEXT_SIZE];    // ".<id>.xlog.tmp"
    char archive[PATH_TEXT_SIZE];        // ".<id>.cds.tmp", a class-data archive
    char archive_record[PATH_TEXT_SIZE]; // ".<id>.cds.tmp.size", its record
    char error_report[PATH_TEXT_SIZE];   // ".<id>.err.tmp", a VM's crash report
    char replay_data[PATH_TEXT_SIZE];    // ".<id>.replay.tmp", compiler replay data
    char cache_record[PATH_TEXT_SIZE];   // ".<id>.aot.tmp.size", the AOT cache's record
    char marker[PATH_TEXT_SIZE];         // ".<id>.attempted.tmp", a marker being made
    char class_list[PATH_TEXT_SIZE];     // ".<id>.classlist.tmp"
    char dump_list[PATH_TEXT_SIZE];   // ".<id>.classlist2.tmp", what a dump reads of it
    char static_archive[PATH_TEXT_SIZE];    // ".<id>.jsa.tmp", assembled from it
    char static_record[PATH_TEXT_SIZE];     // ".<id>.jsa.tmp.size", its record
    char inputs[PATH_TEXT_SIZE];            // ".<id>.inputs.tmp", a cache's inputs record
    char classes[PATH_TEXT_SIZE];           // ".<id>.classes.tmp", a class list's count
};

// The phase variable as a TrainingPhase (None when unset).
int read_training_phase(void);

// Both variables of the protocol, as this launch received them. A launch
// whose training-child mark names another process removes all three
// variables first and reads none.
void read_training_state(TrainingState* training);

// Starts the training child with the identifier and phase set only around
// its creation, waits without a time limit and gives its exit status: 1 when
// no child ran or its status could not be read. With null_input the child
// reads the null device instead of the launcher's standard input.
unsigned long spawn_training_run(const char* identifier_text, const char* phase_name,
                                 int null_input);

// A training child's own trust walk of the directory its output, logs and
// cache go to (below `top`, with PLATFORM_TRUST_*), before any of them is
// opened: a child started by hand, or one whose tree changed, says why
// (naming the directory) and returns 0.
int check_training_directory(const char* tool_name, const char* top, const char* directory,
                             int trust);

// What run_training_child says in *started: no child ran, or one ran and
// ended through its own exit (whatever its status), or a signal ended it
// (its status then 128 + the signal's number, as a shell shows it).
enum {
    ChildRun_None = 0,
    ChildRun_Exited = 1,
    ChildRun_Signalled = 2,
};

// spawn_training_run, with *started set (ChildRun_*) when a child ran. A child that
// could not be started is reported under the tool name (with the system's
// reason, such as "Argument list too long"), unless an interruption stopped
// it or tool_name is null.
unsigned long run_training_child(const char* tool_name, const char* identifier_text,
                                 const char* phase_name, int null_input, int* started);

// run_training_child with a time limit (0: none): a child still running
// then is ended (*timed_out set), and its status is the end's.
unsigned long run_training_child_for(const char* tool_name, const char* identifier_text,
                                     const char* phase_name, int null_input,
                                     unsigned long limit_milliseconds, int* started,
                                     int* timed_out);

// The identifier as a 32-bit value, parsed like strtoul in base 10 (leading
// white space and a sign accepted, out of range gives 4294967295); 0 when the
// text is empty or not consumed to its end.
int parse_training_identifier(const char* text, unsigned long* identifier);

// A training child's checks of its identifier and of its phase against the
// phases its branch (TrainingBranch) accepts. Prints the message of the first
// that fails and returns 0.
int check_training_child(const char* tool_name, const TrainingState* training,
                         int branch, unsigned long* identifier);

// This process's training identifier (its process id) as a number, and in
// `text` the "%lu" form that both children receive.
unsigned long own_training_identifier(char* text, size_t size);

// "<directory>/.<id>.out.tmp", where a training child's output goes (the
// image cache directory, or an OpenJ9 shared class cache base). Returns the
// formatted length.
int form_temporary_output(char* path, const char* directory, unsigned long identifier);

// 1 when every name fits a path text; a name that does not is cut.
int form_training_names(TrainingNames* names, const char* image_cache_dir,
                        unsigned long identifier);

// Every server-VM training child's first steps: its identifier and phase
// (check_training_child), then the trust of the image cache directory's
// tree, which stays held, and its temporary names. 0 after a failed check
// (reported).
int begin_training_child(const char* tool_name, const TrainingState* training, int branch,
                         const CacheNames* names, TrainingNames* temporary);

// A server-VM training child's logs: the VM log, the unified log of the cache
// tag (CacheLogTag), the VM's crash report and compiler replay data and the
// output redirect, all at its temporary names.
void plan_training_child_logs(const TrainingNames* temporary, int cache_log_tag,
                              LaunchPlan* plan);

// The server-VM training child: checks, then the VM options of its phase,
// the VM logs and the output redirect in the plan. 0 after a failed check.
int prepare_server_vm_child(const char* tool_name, const TrainingState* training,
                            const CacheNames* names, LaunchPlan* plan);

// How long a failed training stops mode auto, and how often a cache that is
// refreshed from the user's own runs looks at a new recording (seconds).
enum {
    TRAINING_FAILURE_LASTS = 24 * 60 * 60,
    CACHE_REFRESH_INTERVAL = 24 * 60 * 60,
};

// ----- Training claims --------------------------------------------------------------
// The attempt marker elects the parent that trains, and the operating
// system's locks on it (held for the training's life, released with a killed
// process) tell a training under way from an abandoned one; an empty marker
// is a failed training's. Any lifecycle with an attempt marker uses these.

struct TrainingClaim {
    intptr_t marker;     // the open marker, or PLATFORM_NO_LOCK_FILE (-1)
    int owner;           // holds the marker's training lock and wrote its id
    int created;         // this process created the marker
    int was_failed;      // mode create took over a failed training's marker
    int abandoned;       // took over an abandoned marker whose temporaries,
    unsigned long abandoned_identifier;  // named with this identifier, go
    unsigned long identifier;            // this process's training identifier
    int64_t failed_at;   // with was_failed: the failure's time (seconds, time())
};

enum {
    TrainingClaim_Train,      // this process trains
    TrainingClaim_Busy,       // another parent trains (mode create may still)
    TrainingClaim_Failed,     // mode auto: a failed training's marker
    TrainingClaim_Collision,  // a live parent has this identifier: no training
    TrainingClaim_NoMarker,   // the marker can be neither made nor found
};

enum {
    TrainingEnd_Succeeded,    // the marker is removed
    TrainingEnd_Failed,       // an owner leaves the failed state (empty marker)
    TrainingEnd_Interrupted,  // an owner removes it (or restores the failure)
    TrainingEnd_Refused,      // no training ran: the marker stays as it is
};

// Elects this process for a training in the image cache directory whose
// attempt marker is `marker_path`: creates the marker, or takes over an
// abandoned one, a failed one older than a day (or, in mode create, any
// failed one), and holds its locks until release_training. A marker this
// process creates names its training and is locked from the moment it
// stands at its name. Every result is followed by one release_training.
int claim_training(const char* marker_path, int aot_mode, unsigned long identifier,
                   TrainingClaim* claim);

// Ends a claim as the training ended (a TrainingEnd) and drops its locks.
void release_training(TrainingClaim* claim, const char* marker_path, int end);

// After an interruption of the training (platform_interruption): deletes the
// temporaries, releases the claim as interrupted and ends the launcher as the
// interruption would have. Returns only when there was none.
void end_training_if_interrupted(TrainingClaim* claim, const char* marker_path,
                                 const char* const* temporaries, int count);

// A claim that holds no marker, for a training that made none (mode create's
// warmup); claim_training fills it the same way before it claims.
void clear_claim(TrainingClaim* claim, unsigned long identifier);

// 1 when a training holds a lock on the marker (or its marker cannot be
// looked into); 0 for a missing, failed or abandoned one.
int training_in_progress(const char* marker_path);

// "<directory>/.<id>.<marker name>.tmp", the private name under which a new
// marker is made ready before it is linked to its own name. The formatted
// length.
int form_marker_temporary(char* path, const char* marker_path, unsigned long identifier);

// For a launch that uses a cache: when the marker is abandoned (unlocked,
// "training <id>", no live parent with that identifier), removes it while
// holding its lock and gives the identifier, whose temporaries the caller
// removes. 0 for a missing, held or failed marker, which stays.
int remove_abandoned_marker(const char* marker_path, unsigned long* identifier);

// The process a training passes to: opens the marker and takes its hand-over
// lock, which keeps the training alive once the launcher's own locks are
// gone, when the marker names `identifier` (or nobody yet) and its launcher
// holds that identifier's lock. 1 with an owner's claim; 0 with none.
int take_hand_over(const char* marker_path, unsigned long identifier, TrainingClaim* claim);

// After the launcher ended: takes the identifier's lock that the launcher
// held. 0 when a live launcher with the same identifier holds it now.
int complete_hand_over(TrainingClaim* claim);

// ----- Housekeeping -------------------------------------------------------------------

// Removes the marker at `marker_path` in `image_cache_dir` when its training
// is abandoned (remove_abandoned_marker), with that training's temporaries
// and the marker's own temporary. 1 when it removed one.
int remove_abandoned_training(const char* image_cache_dir, const char* marker_path);

// A launch that uses the cache of `image_cache_dir` removes an abandoned
// training's marker there and that training's temporaries, and sets the
// directory's modification time to now when it is older than a day.
void note_cache_used(const char* image_cache_dir);

// After a new cache was published in `image_cache_dir`: removes the image
// cache directories beside it that are more than 30 days old and hold no
// training in progress.
void remove_unused_caches(const char* cache_root, const char* image_cache_dir);

// ----- Cache kinds ---------------------------------------------------------------
// Every HotSpot start-up cache goes through the same lifecycle; what differs
// between the kinds is one row of a table (cache_kinds.cpp).

enum CacheKindId {
    CacheKind_Aot = 0,        // the AOT cache of 25 and later: "aot"
    CacheKind_Archive = 1,    // the dynamic class-data archive of 13 to 24: "cds"
    CacheKind_ClassList = 2,  // a main-class tool's class-list archive: "jsa"
    CacheKind_Count = 3,
};

// How a kind's temporary cache file comes about.
enum CacheProducer {
    CacheProducer_RecordAndCreate = 0,  // a record child, then a create child
    CacheProducer_OneRun = 1,           // one child that writes the cache at its exit
    CacheProducer_ClassList = 2,        // the tool's own recorded run, then a dump
};

struct CacheKind {
    int id;                   // CacheKindId
    const char* file_name;    // in the image cache directory
    const char* record_name;  // the size record
    int shipped_record_required;  // a shipped file without a record is refused
    const char* inputs_name;  // what the VM checks of its inputs (cache_inputs.cpp)
    const char* log_name;     // the training's published log and output
    const char* output_name;
    const char* use_option;   // the VM option, the file's path behind it
    int log_tag;              // CacheLogTag
    int producer;             // CacheProducer
    // A child that something outside ended (a kill, a Ctrl-C) counts as a
    // failed training; otherwise as none at all, and the next launch trains.
    int external_end_fails;
    // A class-data archive: its VM records the installation's paths as file
    // URIs, which a JDK 13 to 23 cannot find again for some homes.
    int paths_as_file_uris;
    // The record of how many of the tool's own classes the cache holds, for
    // a cache refreshed from a later, richer run of the user's (or null).
    const char* classes_name;
    const char* label_file;   // publish labels (MSG_CANNOT_PUBLISH)
    const char* label_record;
    const char* label_log;
    const char* label_output;
    // Messages with the tool name and one path (or none).
    const char* msg_cannot_create_directory;  // the image cache directory
    const char* msg_creation_failed;          // the attempt marker
    const char* msg_image_changed;            // no path
    const char* msg_cannot_mark;              // the attempt marker
};

const CacheKind* cache_kind(int kind);

// The kind a server VM's cache of this runtime (ServerCache_Aot or
// _Archive) is for a tool, with or without a main class.
int server_vm_cache_kind(int server_cache, int main_class);

// 1 when this runtime can make the kind's cache for the installation at its
// place; 0 with a one-line reason (archive_paths_supported) when it cannot.
int cache_paths_supported(const CacheKind* kind, const LauncherPaths* paths, char* reason,
                          size_t reason_size);

// A published cache's files in one directory: the cache, its size record,
// the record of its inputs, and the training's log and output.
struct PublishedNames {
    char file[PATH_TEXT_SIZE];
    char record[PATH_TEXT_SIZE];
    char inputs[PATH_TEXT_SIZE];
    char log[PATH_TEXT_SIZE];
    char output[PATH_TEXT_SIZE];
    char classes[PATH_TEXT_SIZE];  // empty for a kind without the record
};

// 1 when every name fits a path text.
int form_published_names(PublishedNames* published, const CacheKind* kind,
                         const char* directory);

// 1 and the size when the path is a file (not a directory) that is not empty.
int nonempty_file_size(const char* path, uint64_t* size);

// 1 when the file is not empty and has the size its record holds. A VM given
// a truncated archive may crash, so nothing else is passed to it.
int file_matches_record(const char* file, const char* record);

// A published cache may be passed to the VM: a trusted file (below top, with
// PLATFORM_TRUST_*), not empty, of the size its trusted record holds (a file
// without a record only when the record is not required and nothing stands
// at its name), whose inputs the VM would still accept.
int published_cache_usable(const PublishedNames* published, const char* top, int trust,
                           int record_required, const LauncherPaths* paths);

// The user's published cache of this kind, when it may be passed.
int user_cache_usable(const CacheKind* kind, const CacheNames* names,
                      const LauncherPaths* paths);

// Puts a cache file into the plan with the kind's option, and the VM's cache
// logging off: a cache the VM cannot use with this launch's options never
// writes into the tool's standard output.
void use_cache_file(const CacheKind* kind, const char* file, LaunchPlan* plan);

// print_message with one of the table's messages.
void print_kind_message(const char* format, const char* tool_name, const char* path);

// 1 when the inputs record (a trusted file below top) says that the VM would
// still accept a cache made with these inputs.
int cache_inputs_still_match(const char* inputs, const char* top, int trust,
                             const LauncherPaths* paths);

// Seconds until a refreshed cache's next look at a recording (its count
// record, which every look rewrites, is that much younger than
// CACHE_REFRESH_INTERVAL): 0 when one is due, also for a missing record; -1
// for a record that is not the user's own, which gives no look.
int64_t seconds_until_refresh(const CacheNames* names, const PublishedNames* published);

// ----- The lifecycle ---------------------------------------------------------------

// What the steps before a training decided (begin_training).
enum {
    Training_Use,          // mode auto: a published cache is to be used
    Training_NoCache,      // the launch goes on without a cache
    Training_NoDirectory,  // mode create: no directory of the user's; status 1
    Training_Exit,         // mode create ends with the exit status; reason printed
    Training_Train,        // this launcher trains, holding the claim
};

// What a producer left (and what judge_and_publish makes of it).
enum {
    Produced_Ready,   // the temporary cache file (published: the cache stands)
    Produced_Empty,   // nothing to publish and nothing failed: the next launch trains
    Produced_Failed,  // reported; the marker says so
};

// How a training child ended (judge_child_end).
enum {
    ChildEnd_ByItself,    // its own exit, whatever the status
    ChildEnd_External,    // ended from outside (a kill, a Ctrl-C, a console event)
    ChildEnd_Crashed,     // a crash, or an outside end of a kind that counts it
    ChildEnd_NotStarted,  // reported with the system's reason
};

// The statuses a producer saw, for mode create's exit status.
struct ProducerResult {
    unsigned long tool_status;      // the tool's run (0 when none ran)
    unsigned long assembly_status;  // the create or dump child (0 when none ran)
    int run_was_users;  // the tool's run had the user's streams: it does not run again
    // Mode auto's class list: the launch goes on recording, and the helper
    // takes the training over.
    int goes_on_recording;
};

// All statuses 0, nothing recorded.
void clear_producer_result(ProducerResult* result);

// The steps before a training: the names must fit and the image cache
// directory be the user's own (else mode create ends, its caller naming the
// directory); mode auto uses a published cache (noting the use), else the
// attempt marker elects the trainer, and a cache another launcher published
// meanwhile is used after all. Returns a Training_* value. The election runs
// with interruptions caught (platform_catch_interrupts), which stay caught
// with Training_Train until end_training; an interruption during the
// election ends the launcher here, as it would have.
// `usable` judges a published cache (user_cache_usable).
typedef int (*CacheUsable)(const CacheKind* kind, const CacheNames* names,
                           const LauncherPaths* paths);
int begin_training(const CacheKind* kind, const LauncherPaths* paths, const CacheNames* names,
                   int aot_mode, CacheUsable usable, TrainingClaim* claim, int* exit_status);

// The one judgement of a produced cache: the image unchanged since the start
// (identity), the size record and the inputs record written, the cache and
// then its records published, the logs published. Returns Produced_Ready
// when a usable cache stands at its name afterwards, else the producer's
// outcome or Produced_Failed (reported).
int judge_and_publish(const CacheKind* kind, const LauncherPaths* paths,
                      const CacheNames* names, uint32_t identity,
                      const TrainingNames* temporary, const char* temporary_file,
                      int produced);

// Ends the claim as the training ended (a Produced_* outcome): a published
// cache removes the marker and the image cache directories unused for a
// month; an empty training removes it (or gives a failure back); a failed
// one leaves it saying so. After an interruption the launcher ends here.
void end_training(TrainingClaim* claim, const CacheNames* names, int outcome);

// The last of a launch's own VM options (`own`, without their "-J") that
// leaves a HotSpot VM with another object layout than the installation's
// options (`installed`) give, which every start-up cache made with those is
// checked for (compressed object and class pointers, object alignment,
// object headers); also when the options do not tell which. NULL when the
// layout stays.
const char* option_changing_cache_checks(const char* const* installed, int installed_count,
                                         const char* const* own, int own_count);

// The driver of a kind's lifecycle in modes auto and create. Returns 1 to go
// on with the launch (with or without the cache option in the plan), or 0
// with the exit status the launch ends with (the reason printed).
int run_cache_lifecycle(LauncherContext* context, int kind, LaunchPlan* plan,
                        int* exit_status);

// After a training child that ended by itself with a status and left
// nothing: 1 (said) when its VM refused to start with the command line's own
// -J options, which is no failure of the cache: the next launch, with sound
// options, trains.
int vm_refused_user_options(const LauncherContext* context, const TrainingNames* temporary,
                            unsigned long status);

// How a training child ended, by the kind's rule, from what
// run_training_child said (`started`, a ChildRun_* value) and its status.
int judge_child_end(const CacheKind* kind, int started, unsigned long status);

// judge_child_end for a training of this launch's mode: in mode auto, which
// trains in the background, a child ended from outside is no failure.
int judge_training_end(const LauncherContext* context, const CacheKind* kind, int started,
                       unsigned long status);

// The producers: each leaves its temporary cache file and returns a
// Produced_* value, having reported a failure itself.
int produce_aot_cache(const LauncherContext* context, TrainingClaim* claim,
                      const char* identifier_text, const TrainingNames* temporary,
                      ProducerResult* result);
int produce_dynamic_archive(const LauncherContext* context, TrainingClaim* claim,
                            const char* identifier_text, const TrainingNames* temporary,
                            ProducerResult* result);
int produce_class_list_archive(const LauncherContext* context, TrainingClaim* claim,
                               const char* identifier_text, const TrainingNames* temporary,
                               LaunchPlan* plan, ProducerResult* result);

// 1 when the path is an entry that is not a directory (a missing one reads
// as a directory).
int is_not_directory(const char* path);

// 1 when the image identity, computed again, fails or differs from the
// start-up value.
int image_changed_since(const LauncherPaths* paths, uint32_t identity);

// Readies the image cache directory for a training by this identifier: forms
// its temporary names, deletes what an earlier parent with this identifier
// and an abandoned training (claim) left, and makes the child's output
// temporary, private and never a link.
void prepare_training_files(const CacheNames* names, const TrainingClaim* claim,
                            unsigned long identifier, TrainingNames* temporary);

// Removes every temporary name that the training parent `identifier` may
// have left in the image cache directory, the marker it was making included.
void remove_training_temporaries(const char* image_cache_dir, unsigned long identifier);

// Removes a cache file that may not be used from its name, whatever stands
// there: a directory with its content, a link itself, any other entry.
void remove_cache_entry(const char* path);

// The size record of a published cache ("cds.size", "aot.size"): the size in
// decimal and a line end. read gives 1 and the size for a well-formed record;
// write makes a new file (never through a link) and gives 1 when it holds one.
int read_size_record(const char* path, uint64_t* size);
int write_size_record(const char* path, uint64_t size);

// Deletes every temporary name of a training identifier.
void remove_training_leftovers(const TrainingNames* temporary);

// end_training_if_interrupted during a training: every temporary name of the
// training goes, whichever of them its children made.
void end_training_step_if_interrupted(TrainingClaim* claim, const CacheNames* names,
                                      const TrainingNames* temporary);

// Appends the unified log, a crash report and compiler replay data to the VM
// log (those two then go, appended or not), then publishes the VM log (only
// after a complete append of the unified log; otherwise neither log
// temporary is kept) and the children's output under the kind's names.
void publish_training_logs(const char* tool_name, const TrainingNames* temporary,
                           const CacheKind* kind, const PublishedNames* published);

// ----- The training helper ----------------------------------------------------------
// A detached copy of the launcher (the assembly phase) that finishes a
// training after the launch that elected it has ended (training_helper.cpp):
// nothing of a training in mode auto holds a launch back.

// What a helper holds: the launch's handles and identifier, the claim it took
// over, the training's temporary names, and how the launch ended.
struct TrainingHelper {
    char handles[64];
    char identifier_text[TRAINING_ID_TEXT_SIZE];
    unsigned long identifier;
    TrainingClaim claim;
    TrainingNames temporary;
    unsigned long launch_status;
    int status_known;
};

// In the elected launch, with interruptions caught: starts the helper and
// hands the claim over to it without waiting for it (the launch's exit path
// waits for its report). 1 when the helper was started; otherwise the
// training's temporaries and the marker are gone and the launch runs
// without a cache. Interruptions are no longer caught afterwards, and one
// that came meanwhile ends the launch as it would have.
int hand_training_to_helper(const LauncherContext* context, TrainingClaim* claim,
                            const char* identifier_text, const TrainingNames* temporary);

// In the helper: reads the launch's identifier and handles, takes the
// variables out of its environment, judges and holds the tree, takes the
// hand-over and reports ready, and sends its own output into the training's
// output temporary. 1 when the training is now the helper's.
int begin_training_helper(const LauncherContext* context, TrainingHelper* helper);

// In the helper: waits without a time limit for the launch's end (its status
// in the helper when known) and takes the identifier's lock. 0 when the
// training is not the helper's after all (the claim released).
int wait_for_launch_end(TrainingHelper* helper, const CacheNames* names);

// In the helper: lets go of its output and ends the claim as the training
// ended (end_training).
void end_training_helper(TrainingHelper* helper, const CacheNames* names, int outcome);

// A Tool tool's helper: after the launch has ended by itself, runs the
// kind's whole training in the background and publishes it, by the same
// rules as a training in the foreground. Its exit status is for nobody.
int run_training_helper(const LauncherContext* context, int kind);

// ----- Dynamic class-data archive ---------------------------------------------------
// For a server VM from 13 to 24, which has no AOT cache options: one training
// child runs the tool with -XX:ArchiveClassesAtExit, and later launches pass
// the archive with -XX:SharedArchiveFile.

// The archive's training child: checks, then -XX:ArchiveClassesAtExit with
// the temporary archive, the VM logs, the training property and the output
// redirect in the plan. 0 after a failed check.
int prepare_archive_child(const char* tool_name, const TrainingState* training,
                          const CacheNames* names, LaunchPlan* plan);

// ----- Shipped cache ----------------------------------------------------------------
// A self-contained installation may carry, inside its image, the cache that a
// training made when it was packaged, in the image cache directory's own
// layout: "<runtime home>/lib/launcher-cache/<16 hex digits of the image
// identity>/" with aot (and aot.size when there is one), cds and cds.size, or
// jsa and jsa.size. The identity holds no path of a self-contained image, so
// the cache moves with it.

#define SHIPPED_CACHE_DIR "lib" PLATFORM_DIR_SEP "launcher-cache"

// "<runtime home>/lib/launcher-cache/<identity>"; 1 when it fits a path text.
int form_shipped_cache_directory(char* directory, const char* runtime_home, uint32_t identity);

// Mode auto of a launcher inside its own image, before anything of the user
// cache directory: puts the first shipped cache that may be passed into the
// plan, with the option and quiet logging of the user's cache of its kind.
// A file may be passed when it is a regular file, not a link, owned by root,
// the image's owner or the user and writable by nobody else, in such a tree
// (PLATFORM_TRUST_IMAGE), and has the size its record holds (an archive
// always has a record). The kinds are tried in the order jsa, then aot (25
// and later) or cds (13 to 24). 1 when one was put into the plan; 0 leaves
// the plan as it was. Reads only.
int use_shipped_cache(const LauncherPaths* paths, uint32_t identity, int server_cache,
                      LaunchPlan* plan);

// ----- Class-list archive ---------------------------------------------------------
// For a main-class tool on a server VM from 13 on: the elected launcher runs
// the tool once, as its own launch, with the VM recording the classes it
// loads into a class list; the list is assembled into a static class-data
// archive ("jsa") after the run (mode auto: by a detached helper; mode
// create: before the launcher exits), and later launches pass that archive.

// The children of the protocol: the recording child of mode create, the
// assembly helper (which never returns to the launch) and its dump child.
// Returns 1 to go on with the hand-off, or 0 with the exit status.
int run_class_list_child(const LauncherContext* context, LaunchPlan* plan, int* exit_status);

// The dump child's vector: the launch's own vector cut before its main class,
// or behind its "-m" pair (the main module is part of what an archive is
// made for), so the options, class path, module path and main module stay
// and the class, the tool name and the user's arguments go; then the dump
// options. Returns the new count.
int form_dump_vector(const LaunchPlan* plan, const char** vector, int count);

// Compares the classes of a recorded list with those a published archive
// was made from (a file of their names, or of a list; "" for none known):
// *lacking counts the distinct classes of the list that are not among them,
// the runtime's and the tool's alike, *archived_count the archive's. Lines
// that name no class ("@...", "#...") do not count. 0 when the list cannot
// be read, or holds more distinct names than a comparison keeps.
int count_classes_lacking(const char* class_list, const char* archived, uint64_t* lacking,
                          uint64_t* archived_count);

// A refreshed list replaces the archive only when it holds enough classes
// the archive lacks: at least 8, and at least a tenth of the archive's.
int class_list_lacks_enough(uint64_t lacking, uint64_t archived_count);

// Writes the class names of a list (its class lines up to their first
// blank, one a line) into a new file `to`, made as create_training_file
// makes it. 1 when the copy stands whole; 0 (and no file) otherwise.
int copy_class_names(const char* from, const char* to);

// ----- What a launch would do ------------------------------------------------------

// Says on `out` which cache the launch of `context` (its paths, options,
// mode and identity known) would pass, or why none: the runtime's kind and
// version, a shipped cache, the user's cache with its files, or its state
// (none yet, being made by which process, failed until when, refused and
// why). Only looks. Returns the status the launch would end with in its
// cache step (0 when it goes on).
int describe_cache(LauncherContext* context, FILE* out);

// ----- OpenJ9 shared class cache ------------------------------------------------------

struct SharedClassNames {
    // Where the trust of the base's tree is judged from, and how
    // (PLATFORM_TRUST_*): the user cache directory, or the runtime home.
    char trust_top[PATH_TEXT_SIZE];
    int trust;
    char base[PATH_TEXT_SIZE];
    char directory[PATH_TEXT_SIZE];       // "<base>/sharedclasses"
    char attempt_marker[PATH_TEXT_SIZE];  // "<base>/sharedclasses.attempted"
    char warmup_output[PATH_TEXT_SIZE];   // "<base>/<tool>.out"
};

// The base is the image cache directory for a separate runtime, else
// "<runtime home>/lib/ja" inside the launcher's own image.
void form_shared_class_names(SharedClassNames* shared, const LauncherPaths* paths,
                             const CacheNames* names);

// The OpenJ9 branch: a training child's own settings, or the parent side.
// Returns 1 to go on with the launch, or 0 with the exit status.
int run_openj9_cache(const LauncherPaths* paths, const CacheNames* names, int aot_mode,
                     const TrainingState* training, LaunchPlan* plan, int* exit_status);

// ----- Cache file operations -------------------------------------------------------
// The file-system protocol by which concurrent launchers agree on one cache
// without locks: creation that tolerates what another process made, an
// exclusive create-new that elects one process, and a replacing, written-
// through move as the only way a finished file reaches its final name. None
// of them ends the process; callers decide what a failure means. Both '/'
// and '\' may separate, mixed.

// Creates a directory and every missing ancestor. Returns 1 when the last
// step created the directory or found an entry of that name (of any kind),
// 0 otherwise; directories made by earlier steps stay.
int make_directories(const char* path);

// Creates an empty file only if nothing of that name exists. Non-zero when
// this call created it; 0 when the name exists or the file cannot be made.
int create_marker(const char* path);

// Moves a finished temporary file over its final name, replacing an older
// one. A missing source is no error. When the move fails, reports it only if
// no file stands at the destination, and deletes the source either way.
void publish(const char* source, const char* destination, const char* label,
             const char* tool_name);

// Appends the source's bytes to the destination (created when missing) and
// deletes the source. A source that cannot be opened changes nothing; a
// destination that cannot be opened keeps the source. 1 when the destination
// ends with every byte of the source, or there was no source; 0 when the
// append failed (the source kept, the destination possibly cut part way).
int append_and_remove(const char* source, const char* destination);

// ----- Trust of the cache tree ------------------------------------------------
// A cache holds classes and heap objects that the VM loads: one that another
// user could have planted or changed would run that user's code. Caches are
// therefore used and built only in a tree that is the user's own: every
// directory from the top down a real directory (no link), owned by the user
// and writable by nobody else (Windows: no reparse point), below directories
// that are the user's or root's and that nobody else may write to unless
// their sticky bit stops others from renaming the user's entries. Anything
// else is not the user's cache, and nothing is created in it. The directories
// that passed stay held by the platform layer, and every later file
// operation on a name inside them acts in the directory that was checked.

// The trust of a tree is PLATFORM_TRUST_USER (below the user cache directory,
// the top included) or PLATFORM_TRUST_IMAGE (below an installed runtime
// image: root or the image's owner may also own an entry).

// Judges the directories from top down to directory (top, a separator and
// further components). Creates nothing. Returns a PLATFORM_TREE_* value:
// REFUSED (not the user's: neither used nor touched), MISSING (the user's as
// far as it exists) or TRUSTED.
int check_cache_tree(const char* top, const char* directory, int trust);

// Creates directory and every missing ancestor and judges the tree (the
// directories above a user cache directory as platform_check_tree judges
// them). 1 when every directory from the top down is the user's afterwards;
// 0 otherwise, and then nothing was made below an entry that is not, nor
// inside a directory above the top that is another user's.
int make_cache_directories(const char* top, const char* directory, int trust);

// 1 when a cache file may be given to the VM: a regular file, not a link,
// owned by the user and writable by nobody else, in a trusted tree.
int is_trusted_cache_file(const char* top, const char* file, int trust);

// The room a training needs on the cache's file system: a cache of a
// small tool takes tens of megabytes, and a training takes about a dozen
// names (marker, temporaries, records).
enum {
    TRAINING_ROOM_BYTES = 64 << 20,
    TRAINING_ROOM_ENTRIES = 32,
};

// 1 when the file system of the image cache directory has the room a
// training needs (or cannot be asked); 0 when it is full, so that a launch
// in mode auto runs without recording, helper or training, as beside
// another launcher's training.
int cache_has_room(const char* image_cache_dir);

// What a training keeps of the tool's output and of a VM log, in bytes.
enum {
    TRAINING_FILE_LIMIT = 64 * 1024,
};

// Bounds a training's output or log file in place to TRAINING_FILE_LIMIT
// bytes: its beginning and its end (cut at line ends where there are any),
// with one line between them that says how many bytes were left out. A file
// within the limit (or none) stays as it is. 1 when the file is within the
// limit afterwards; 0 when it could not be cut (it then stays whole).
int bound_training_file(const char* path);

// A training temporary that a child will write: whatever an earlier process
// left under the name is deleted, and the file is created afresh, exclusively,
// never through a link, readable and writable by the user only. 1 when this
// call created it.
int create_training_file(const char* path);

// 1 when the directory holds, at its top level, an entry that is not a
// directory and (with a pattern) whose name contains the pattern, compared
// case-sensitively; else 0, also for a missing or unreadable directory.
int directory_has_file(const char* directory, const char* pattern);

// ----- Inputs the VM checks ----------------------------------------------------
// A class-data archive or AOT cache records the modification time and size of
// the jars it was made from, and the VM that opens it compares them with the
// files it finds: one that differs (a jar touched, an installation copied
// without its times) makes the VM refuse the whole cache, the JDK's own
// classes included, so the tool would start slower than with no cache at
// all. The image identity hashes contents, not times; this record holds what
// the VM compares. One line per file: its modification time (platform_file_stamp's
// unit), its size and its path relative to the launcher home, so that it
// moves with an installation moved as a whole, in a fixed order:
// app/classpath.list, then every file of app/classpath/ (with a class path),
// then every file of app/modules/ (with application modules), each
// directory's files by their names in byte order. A runtime's lib/modules is
// not listed: the VM compares only its size, which the identity holds.

// Writes the record of the launch's inputs as a new private file (never
// through a link; nothing is written when any entry stands at the name). 1
// when it was written whole; 0 otherwise, and then a file this call made is
// removed again. An input that is not a regular file, or whose name cannot
// be a line of the record, leaves no record.
int write_cache_inputs(const char* record_path, const LauncherPaths* paths);

// 1 when the record is well-formed and the same files have the same times and
// sizes now: a file added to or removed from a listed directory is a change.
// 0 for a missing record too (the caller decides what that means), and for a
// record that is not a regular file reached without a link, malformed,
// truncated or out of order.
int cache_inputs_unchanged(const char* record_path, const LauncherPaths* paths);

// For a user who asks why a cache is not passed: the first recorded input
// that changed, in words ("app/classpath/a.jar has another modification time
// than it had ..."), or an unreadable record. 1 with the text; 0 when no
// change is found.
int describe_cache_inputs_change(const char* record_path, const LauncherPaths* paths, char* why,
                                 size_t size);

// ----- Archive paths ------------------------------------------------------

// 1 when a HotSpot runtime of this feature version can make a class-data
// archive (dynamic or from a class list) of an installation at launcher_home;
// 0 with a one-line reason (no line end) when it cannot: from 13 to 23 the VM
// records the installation's paths as escaped file URIs and cannot find them
// again when the home holds a byte that a URI escapes (a space, a non-ASCII
// character, " # % < > ? [ \ ] ^ ` { | } or a control character). The
// runtime home is not judged: its classes come from its modules image.
int archive_paths_supported(int feature_version, const char* launcher_home,
                            const char* runtime_home, char* reason, size_t reason_size);

#endif
