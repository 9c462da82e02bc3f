/* The scope's drawing against plain cairo work on the same image surface
 * of 1024 x 512 pixels, measured in the same run, iteration by iteration:
 * - BM_Draw/TYPE: the whole widget with one curve of 1M samples, all in
 *   view, against one cairo fill of the surface.  Counter "ratio" (aim:
 *   at most 100).
 * - BM_DrawZoomed/TYPE: the same curve zoomed to 480 samples in view
 *   (two pixels apart: points, marks and lines), against the same fill.
 * - BM_PanStep: the view moved by one pixel, as a drag does, and the
 *   widget drawn, against the same fill (aim: at most 100).
 * - BM_SetData: 1M samples handed to a channel against their memcpy
 *   (aim: at most 10).
 * Runs on an X server (xvfb-run). */

#include "gtk-tavlo-scope.h"

#include "paired-measure.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int width = 1024, height = 512;
constexpr size_t count = 1000000;

std::vector<float>
samples ()
{
  std::mt19937 rng (1);
  std::normal_distribution<float> noise (0.0f, 0.1f);
  std::vector<float> s (count);
  for (size_t i = 0; i < count; i++)
    s[i] = std::sin ((float) i * 2e-5f) + noise (rng);
  return s;
}

/* A scope of 1024 x 512 in an offscreen window, with one curve. */
class Bench
{
public:
  explicit Bench (gint type)
  {
    gtk_init (NULL, NULL);
    window_ = gtk_offscreen_window_new ();
    scope_ = GTK_TAVLO_SCOPE (gtk_tavlo_scope_new ());
    gtk_widget_set_size_request (GTK_WIDGET (scope_), width, height);
    gtk_container_add (GTK_CONTAINER (window_), GTK_WIDGET (scope_));
    gtk_widget_show_all (window_);
    while (gtk_events_pending ())
      gtk_main_iteration ();
    channel_ = gtk_tavlo_scope_add_channel (scope_);
    gtk_tavlo_scope_set_channel_draw_type (scope_, channel_, type);
    data_ = samples ();
    gtk_tavlo_scope_set_channel_data (scope_, channel_, (guint) count, data_.data ());
    gtk_tavlo_area_set_view (GTK_TAVLO_AREA (scope_), 0, (double) count, -1.5, 1.5);
    surface_ = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, width, height);
    cr_ = cairo_create (surface_);
  }

  ~Bench ()
  {
    cairo_destroy (cr_);
    cairo_surface_destroy (surface_);
    gtk_widget_destroy (window_);
  }

  Bench (const Bench &) = delete;
  Bench &operator= (const Bench &) = delete;

  void Draw ()
  {
    gtk_widget_draw (GTK_WIDGET (scope_), cr_);
    cairo_surface_flush (surface_);
  }

  void Fill ()
  {
    cairo_set_source_rgb (cr_, 0.2, 0.3, 0.4);
    cairo_rectangle (cr_, 0, 0, width, height);
    cairo_fill (cr_);
    cairo_surface_flush (surface_);
  }

  GtkTavloScope      *scope_;
  gint                channel_;
  std::vector<float>  data_;

private:
  GtkWidget       *window_;
  cairo_surface_t *surface_;
  cairo_t         *cr_;
};

void
BM_Draw (benchmark::State &state)
{
  Bench b ((gint) state.range (0));
  measure (state, [&] { b.Draw (); }, [&] { b.Fill (); }, "ratio", false);
}

void
BM_DrawZoomed (benchmark::State &state)
{
  Bench b ((gint) state.range (0));
  gtk_tavlo_area_set_view (GTK_TAVLO_AREA (b.scope_), 1000, 1480, -1.5, 1.5);
  measure (state, [&] { b.Draw (); }, [&] { b.Fill (); }, "ratio", false);
}

void
BM_PanStep (benchmark::State &state)
{
  Bench b (1);
  GtkTavloArea *area = GTK_TAVLO_AREA (b.scope_);
  double shift = 0;
  const double per_pixel = (double) count / (width - 60);
  measure (state,
           [&] {
             shift += per_pixel;
             gtk_tavlo_area_set_view (area, shift, shift + (double) count, -1.5, 1.5);
             b.Draw ();
           },
           [&] { b.Fill (); }, "ratio", false);
}

void
BM_SetData (benchmark::State &state)
{
  Bench b (1);
  std::vector<float> copy (count);
  measure (state,
           [&] { gtk_tavlo_scope_set_channel_data (b.scope_, b.channel_, (guint) count, b.data_.data ()); },
           [&] {
             std::memcpy (copy.data (), b.data_.data (), count * sizeof (float));
             benchmark::DoNotOptimize (copy.data ());
           },
           "ratio", false);
}

} // namespace

BENCHMARK (BM_Draw)->DenseRange (1, 6)->UseManualTime ()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DrawZoomed)->DenseRange (1, 6)->UseManualTime ()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PanStep)->UseManualTime ()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SetData)->UseManualTime ()->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN ();
