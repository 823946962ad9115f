// kelvora-cli photo-add --design DESIGN.json [--output-dir DIR] PHOTO...: burns the watermarks of
// a design file into every photo, as the photo add page does after apply-to-all.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli_batch.h"
#include "watermark/photo_io.h"
#include "commands.h"
#include "platform/messages.h"
#include "services/file_list.h"
#include "watermark/design_file.h"
#include "watermark/photo_add_wm_task.h"
#include "watermark/text_fields.h"
#include "watermark/watermark_batch.h"

namespace {

// The message may come from a temporary string in the caller's return statement, which lives until
// this call is over.
int Usage(const char* problem = nullptr) {
  if (problem) std::fprintf(stderr, "kelvora-cli photo-add: %s\n", problem);
  std::fprintf(stderr,
               "usage: kelvora-cli photo-add --design DESIGN.json [--output-dir DIR] [--name PATTERN] [--strip-metadata] "
               "PHOTO...\n");
  return 2;
}

}  // namespace

// Works in stages that depend on each other: arguments, the choice of inputs, the design and its
// reference size, one entry per photo, the layout, and then one task per usable entry for
// RunBatch. Mistakes in the command or the design return 2 before any task is made.
int RunPhotoAdd(int argc, char** argv) {
  std::string designArg, outputArg, nameArg;
  bool nameGiven = false;
  bool outputGiven = false;
  bool stripMetadata = false;
  std::vector<std::string> photos;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!optionsEnded && (a == "--design" || a == "--output-dir" || a == "--name")) {
      if (i + 1 >= argc) return Usage((a + " needs a value").c_str());
      (a == "--design" ? designArg : a == "--name" ? nameArg : outputArg) = argv[++i];
      if (a == "--output-dir") outputGiven = true;
      if (a == "--name") nameGiven = true;
    } else if (!optionsEnded && a == "--strip-metadata") {
      stripMetadata = true;
    } else if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return Usage(("unknown option '" + a + "'").c_str());
    } else {
      photos.push_back(a);
    }
  }
  if (designArg.empty()) return Usage("--design is required");
  // An empty pattern later means that no pattern was given, so an explicit empty --name has to be
  // caught here.
  if (nameGiven && nameArg.empty()) return Usage("--name must not be empty");
  std::vector<std::string> allPhotos;
  QString selectError;
  // From here on photos holds what this run handles and may be empty, while allPhotos is the whole
  // list that the reference size is looked up in.
  if (!cli::SelectInputs(&photos, &allPhotos, &selectError))
    return Usage(selectError == QLatin1String("no input given") ? "no photo given" : selectError.toUtf8().constData());

  auto app = cli::MakeApplication("kelvora-cli", cli::Gui::Yes);

  watermark::Design design;
  QString error;
  if (!watermark::LoadDesignFile(cli::ArgumentPath(designArg, cli::Names::Bytes), &design, &error)) {
    std::fprintf(stderr, "kelvora-cli photo-add: %s\n", error.toUtf8().constData());
    return 2;
  }
  // The design is laid out on the batch's first readable photo, whichever run this is.
  for (size_t k = 0; !design.reference.isValid() && k < allPhotos.size(); ++k) {
    const auto item = cli::MakePhotoItem(watermark::AbsolutePath(cli::ArgumentPath(allPhotos[k], cli::Names::Bytes)));
    // A width or height of 0 marks an unreadable photo, and the search goes on to the next one. A
    // design that brings its own valid reference skips the loop.
    if (item->width > 0 && item->height > 0) design.reference = QSize(item->width, item->height);
  }
  if (photos.empty()) return 0;  // nothing left for this run
  QString outputDir;
  // Tests the flag and not the text, so an empty --output-dir still goes through PrepareOutputDir.
  if (outputGiven) {
    outputDir = cli::ArgumentPath(outputArg, cli::Names::Bytes);
    if (!cli::PrepareOutputDir(&outputDir, &error)) return Usage(error.toUtf8().constData());
  }

  // The batch's file list: the reference frame first, then every readable photo.
  std::vector<cli::BatchEntry> entries;
  std::set<QString> seen;
  shell::FileList files;
  for (const std::string& photo : photos) {
    cli::BatchEntry e = cli::EntryFor(photo, &seen, cli::Names::Bytes);
    if (e.failure.isEmpty()) {
      e.item = cli::MakePhotoItem(e.source);
      if (e.item->width <= 0 || e.item->height <= 0) {
        // The entry stays in the list with its reason. The empty item is what makes the task loop
        // below pass over it.
        e.failure = cli::UnreadableReason(e.source);
        e.item.reset();
      }
    }
    entries.push_back(std::move(e));
  }
  cli::NumberEntries(&entries, allPhotos);

  platform::RecordingSink sink;
  // The batch is given a pointer to files, which is still empty here and is filled during the
  // layout. The tasks in turn get pointers to batch and sink, so all three must outlive RunBatch.
  watermark::WatermarkBatch batch(&files);
  bool refused = false;
  const bool laidOut = cli::LayOutDesign(design, entries, &files, &batch, &refused, &error);
  if (refused) {
    std::fprintf(stderr, "kelvora-cli photo-add: %s\n", error.toUtf8().constData());
    return 2;
  }
  // A layout that fails without being refused leaves the entries without tasks, and they still go
  // to RunBatch.
  if (laidOut) {
    const QString pattern = QString::fromLocal8Bit(nameArg.c_str());
    // One set serves the whole loop, so that each output path is chosen with the earlier ones
    // known.
    std::set<QString> taken;
    for (auto& e : entries) {
      if (!e.item) continue;
      QString reason;
      // The photo's place is looked up in files because it can differ from its place in entries:
      // unreadable photos are absent there and the reference frame comes first. Without a pattern
      // the name stays empty.
      const QString name =
          pattern.isEmpty() ? QString() : watermark::OutputNameFromPattern(pattern, batch.FactsFor(files.IndexOf(e.item.get())));
      if (!cli::OutputPathFor(e.source, outputDir, &e.outputPath, &reason, name, &taken)) {
        e.failure = reason;
        continue;
      }
      e.item->outputPath = e.outputPath;
      auto task = std::make_shared<watermark::PhotoAddWMTask>(e.outputPath, e.item, files.IndexOf(e.item.get()),
                                                               &batch, &sink);
      task->SetKeepMetadata(!stripMetadata);
      // Both callbacks share ownership of the task and ask it only when called, so they can give
      // its state after the run and not the one at this point.
      e.failureReason = [task] { return task->FailureReason(); };
      e.finalOutput = [task] { return task->OutputPath(); };
      e.task = task;
    }
  }
  return cli::RunBatch(entries, sink);
}
