#pragma once
// The watermark model of a whole batch: one item list and one FileWatermarkState per file, the
// apply-to-all templates, the file shown, and the export snapshot. The layer control of the add
// pages is a thin view over this class; the command-line exporter drives the very same code.
//
// Threads: every method except RenderFile belongs to the UI thread. RenderFile reads only the
// snapshot taken by TakeSnapshot (immutable once taken), so a worker may render while the UI goes
// on editing.
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "watermark/text_fields.h"
#include "watermark/watermark_model.h"

namespace shell {
class FileList;
}

namespace watermark {

struct RenderResult {
  enum class Status {
    NoWatermark,  // nothing to draw for this file (or index out of range): nothing written
    Saved,
    SaveFailed,   // composited but the file could not be written
  };
  Status status = Status::NoWatermark;
  QString path;  // the path written (or attempted)
  QString reason;  // why SaveFailed
  bool ok() const { return status == Status::Saved; }
};

// When a text item whose box changed size gets its bitmap again: at once, or at the end of a drag
// (the old bitmap is shown stretched meanwhile; a full-resolution render per mouse move of a large
// photo is far too slow to follow the mouse).
enum class TextRender { Now, Deferred };

// Whether a text's characters follow a change of its box's size (the user resizing it) or keep
// their size (a box given together with the font, as a design file gives it).
enum class TextSize { FollowBox, Keep };

class WatermarkBatch {
 public:
  // The notice handler receives user-facing notices ("最多可添加十个水印！") to show in the tip dialog.
  using NoticeHandler = std::function<void(const QString&)>;

  explicit WatermarkBatch(shell::FileList* files = nullptr);  // null: the process-wide list
  ~WatermarkBatch();
  WatermarkBatch(const WatermarkBatch&) = delete;
  WatermarkBatch& operator=(const WatermarkBatch&) = delete;

  void SetNoticeHandler(NoticeHandler handler) { notice_ = std::move(handler); }
  // What kind of files the batch holds, for the facts self-filling texts read (default photos).
  void SetMediaKind(MediaKindOfFile kind) { kind_ = kind; }
  // The number {index} gives file i (default i + 1). Called on the UI thread and on export
  // workers; must not touch widgets.
  void SetFileNumbering(std::function<int(int file)> numbering) { numbering_ = std::move(numbering); }
  // The facts of file i of the live list that its self-filling texts are filled with.
  FileFacts FactsFor(int file) const;
  // Client size of the preview area the images are fitted into.
  void SetLayerSize(QSize size) { layerSize_ = size; }
  QSize LayerSize() const { return layerSize_; }

  // Appends n lists and states for the n files last appended to the file list, with their pixel
  // sizes; the first call makes file 0 current.
  void LoadFiles(int n);
  // Shows file i whose image is displayed at `displayed` (the fitted size): fixes its display frame
  // on first showing and re-creates pending templates on it.
  void SelectFile(int i, QSize displayed);
  // The preview was resized: the current file's fitted size is now `displayed`.
  void Resize(QSize displayed);
  void SelectItem(int i);
  void RemoveItem(int i);
  void RemoveFile(int k, int next);
  void Clear();

  int FileCount() const { return static_cast<int>(states_.size()); }
  int Count() const;  // -1 when no file is loaded
  int Current() const { return current_; }
  int TextCount() const;
  int PictureCount() const;
  int SelectedItem() const;  // -1 when the current file has no item

  void SetRotation(int degrees);
  void SetOpacity(int opacity);
  void SetPictureSize(int percent);
  void SetPlacement(Placement placement);
  int NineCell() const;  // -1 without a selection
  void SetNineCell(int cell);
  // The selected item's grid margin; a grid item moves to its cell with it.
  void SetGridMargin(const GridMargin& margin);
  // Makes the selected item's size follow each file (see WatermarkItem::relativeSize), 0 to stop:
  // a text gets that share of the current file's height at once, its box scaled with it; a
  // picture that share of its width.
  void SetRelativeSize(double percent);
  // The selected text's character height in display units of the current file; its box scales
  // with it.
  void SetTextFontSize(double fontSize);

  // Renders the text and replaces the selected text item (editExisting and a text item exists) or
  // adds a new one. False when refused (ten watermarks, no file or empty text). A new text's size
  // is font.height, the character height in pixels of the current file, or kNewTextHeightRatio of
  // the picture's height when that is 0. An existing text keeps its own size unless told to take
  // the font's (the user chose a size in the font dialog).
  enum class FontHeight { ItemKeeps, FromFont };
  bool UpdateText(const QString& text, const platform::FontBlock& font, bool editExisting,
                  FontHeight height = FontHeight::ItemKeeps);
  // The character height in pixels of the current file that a new text gets when its font leaves
  // the size open; 0 without a file.
  int NewTextPixelHeight() const;
  bool AddPicture(const QImage& bitmap, const QString& path);
  // Moves/resizes the selected item to `box`, given in the current view's units. A text item is
  // rendered again only when its size changed, and with Deferred not before RenderDeferredTexts;
  // its characters scale with the box by the smaller of the two size ratios unless told to keep.
  void BoxMoved(QRect box, TextRender render = TextRender::Now, TextSize textSize = TextSize::FollowBox);
  // Renders every text item whose bitmap no longer matches its box at image resolution (the end
  // of a drag; TakeSnapshot does it too, so an export never sees a stretched preview bitmap).
  void RenderDeferredTexts();
  void MakeTemplate();
  // Templates made elsewhere (a saved design), for every file of the batch; re-created at once on
  // the file shown, on the others when they are shown or exported.
  void AddTemplates(std::vector<WatermarkTemplate> templates);

  // Copies the items, states and templates for RenderFile; deferred texts are rendered first.
  void TakeSnapshot();
  // The file's own item count; when 0, 1 if a template not yet re-created on the file covers it.
  int HasWatermarks(int i) const;
  // Composites file i's watermarks at its pixel size over `source` (or a transparent canvas when
  // source is null) and saves. An empty outputPath writes a fresh PNG into the watermark picture
  // folder. Reads only the snapshot; callable from a worker thread.
  RenderResult RenderFile(const QString& outputPath, int i, const QImage* source) const;
  // The same, consuming the photo: an opaque photo of the file's size is painted on in place.
  RenderResult RenderFile(const QString& outputPath, int i, QImage&& source) const;

  // Read access for views and tests.
  const std::vector<WatermarkItem>& Items(int file) const;
  const FileWatermarkState& State(int file) const;
  const std::vector<WatermarkTemplate>& Templates() const { return templates_; }

 private:
  struct Snapshot;
  RenderResult RenderFileFrom(const QString& outputPath, int i, QImage source) const;
  WatermarkItem* Selected();
  void AppendItem(int file, WatermarkItem item);
  void ApplyPendingTemplates(int file);
  void Notice(const QString& text) const;
  // Fills in the item's self-filling text for the file (path, number, pixel size) and renders it;
  // the item keeps its text as typed.
  void RenderTextFor(const QString& path, int number, QSize pixels, WatermarkItem& item, QSize box, QSize layer,
                     QSize image, const std::optional<QRect>& part = std::nullopt) const;
  void RenderTextOn(int file, WatermarkItem& item, QSize box) const;
  FileFacts FactsOf(const QString& path, int number, QSize pixels) const;

  shell::FileList* files_;
  NoticeHandler notice_;
  MediaKindOfFile kind_ = MediaKindOfFile::Photo;
  std::function<int(int)> numbering_;
  // Facts already read, by path (a batch's texts are laid out many times while it is edited).
  mutable std::mutex factsMutex_;
  mutable std::map<QString, FileFacts> factsCache_;
  QSize layerSize_;
  int current_ = 0;
  std::vector<std::vector<WatermarkItem>> itemLists_;
  std::vector<FileWatermarkState> states_;
  std::vector<WatermarkTemplate> templates_;

  mutable std::mutex snapshotMutex_;
  std::shared_ptr<const Snapshot> snapshot_;
};

}  // namespace watermark
