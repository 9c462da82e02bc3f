/* One curve: points and lines where samples are sparse, a min/max span
 * per pixel column where they are dense. */

#include "gtk-tavlo-curve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

/* Draw types. */
enum { LINE = 1, DOTS, BIG_DOTS, DOTS_LINE, CROSSES, CROSSES_LINE };

/* Drawing reaches this far outside the visible area, pixels: enough for
 * the marks and the line joins, small enough for cairo's fixed point. */
constexpr double reach = 8.0;

bool
has_line (int type)
{
  return type == LINE || type == DOTS_LINE || type == CROSSES_LINE;
}

struct Mapper
{
  double x0, xk, y0, yk;

  Mapper (const GtkTavloCurveView &v, const GtkTavloCurveParams &p)
  {
    /* px = (shift + i step - min_x) w / xr; py = (max_y - (s k + b)) h / yr */
    double sx = v.width / (v.max_x - v.min_x);
    double sy = v.height / (v.max_y - v.min_y);
    x0 = (p.time_shift - v.min_x) * sx;
    xk = p.time_step * sx;
    y0 = (v.max_y - p.value_shift) * sy;
    yk = -p.value_scale * sy;
  }

  double x (double i) const { return x0 + i * xk; }
  double y (double s) const { return y0 + s * yk; }
};

/* Liang-Barsky: clips the segment to [lo_x, hi_x] x [lo_y, hi_y]; false
 * when nothing of it is inside. */
bool
clip (double &ax, double &ay, double &bx, double &by, double lo_x, double hi_x, double lo_y,
      double hi_y)
{
  double t0 = 0, t1 = 1, dx = bx - ax, dy = by - ay;
  const double p[4] = { -dx, dx, -dy, dy };
  const double q[4] = { ax - lo_x, hi_x - ax, ay - lo_y, hi_y - ay };
  for (int k = 0; k < 4; k++)
    {
      if (p[k] == 0)
        {
          if (q[k] < 0)
            return false;
          continue;
        }
      double t = q[k] / p[k];
      if (p[k] < 0)
        t0 = std::max (t0, t);
      else
        t1 = std::min (t1, t);
      if (t0 > t1)
        return false;
    }
  double nbx = ax + t1 * dx, nby = ay + t1 * dy;
  ax += t0 * dx;
  ay += t0 * dy;
  bx = nbx;
  by = nby;
  return true;
}

/* Adds the mark of a sample to the path. */
void
add_mark (cairo_t *cr, int type, double x, double y)
{
  switch (type)
    {
    case DOTS:
    case DOTS_LINE:
      cairo_rectangle (cr, x - 1.5, y - 1.5, 3, 3);
      break;
    case BIG_DOTS:
      cairo_new_sub_path (cr);
      cairo_arc (cr, x, y, 4, 0, 2 * G_PI);
      break;
    case CROSSES:
    case CROSSES_LINE:
      cairo_move_to (cr, x - 4, y);
      cairo_line_to (cr, x + 4, y);
      cairo_move_to (cr, x, y - 4);
      cairo_line_to (cr, x, y + 4);
      break;
    default:
      break;
    }
}

/* At most one sample per pixel column. */
void
draw_sparse (cairo_t *cr, const GtkTavloCurveView &v, const GtkTavloCurveParams &p,
             const Mapper &m, const float *data, size_t first, size_t last)
{
  const double lo_x = -reach, hi_x = v.width + reach;
  const double lo_y = -reach, hi_y = v.height + reach;

  if (has_line (p.draw_type))
    {
      bool have = false, joined = false;
      double qx = 0, qy = 0;
      for (size_t i = first; i <= last; i++)
        {
          double py = m.y (data[i]);
          if (!std::isfinite (py))
            {
              have = joined = false;
              continue;
            }
          double px = std::floor (m.x ((double) i)) + 0.5;
          py = std::floor (py) + 0.5;
          if (have)
            {
              double ax = qx, ay = qy, bx = px, by = py;
              if (clip (ax, ay, bx, by, lo_x, hi_x, lo_y, hi_y))
                {
                  /* One polyline while the segments meet. */
                  if (!joined || ax != qx || ay != qy)
                    cairo_move_to (cr, ax, ay);
                  cairo_line_to (cr, bx, by);
                  joined = bx == px && by == py;
                }
              else
                joined = false;
            }
          qx = px;
          qy = py;
          have = true;
        }
      cairo_stroke (cr);
    }

  if (p.draw_type == LINE)
    return;
  for (size_t i = first; i <= last; i++)
    {
      double py = m.y (data[i]);
      double px = m.x ((double) i);
      if (!std::isfinite (py) || px < lo_x || px > hi_x || py < lo_y || py > hi_y)
        continue;
      add_mark (cr, p.draw_type, std::floor (px) + 0.5, std::floor (py) + 0.5);
    }
  /* All marks in one path: one fill, or one stroke for the crosses. */
  if (p.draw_type == CROSSES || p.draw_type == CROSSES_LINE)
    cairo_stroke (cr);
  else
    cairo_fill (cr);
}

/* Smallest and largest finite sample of [lo, hi); false when none. */
bool
min_max (const float *data, size_t lo, size_t hi, float &mn, float &mx)
{
  const float inf = std::numeric_limits<float>::infinity ();
  /* Comparisons with NaN are false, so gaps never enter.  Eight lanes of
   * their own let the compiler use vector minimum and maximum. */
  float la[8], lb[8];
  std::fill (la, la + 8, inf);
  std::fill (lb, lb + 8, -inf);
  size_t i = lo;
  for (; i + 8 <= hi; i += 8)
    for (int k = 0; k < 8; k++)
      {
        float s = data[i + k];
        la[k] = s < la[k] ? s : la[k];
        lb[k] = s > lb[k] ? s : lb[k];
      }
  for (; i < hi; i++)
    {
      float s = data[i];
      la[0] = s < la[0] ? s : la[0];
      lb[0] = s > lb[0] ? s : lb[0];
    }
  float a = inf, b = -inf;
  for (int k = 0; k < 8; k++)
    {
      a = la[k] < a ? la[k] : a;
      b = lb[k] > b ? lb[k] : b;
    }
  if (a == -inf || b == inf)
    {
      a = inf;
      b = -inf;
      for (size_t i = lo; i < hi; i++)
        if (std::isfinite (data[i]))
          {
            a = std::min (a, data[i]);
            b = std::max (b, data[i]);
          }
    }
  mn = a;
  mx = b;
  return a <= b;
}

/* More than one sample per pixel column: each column's span. */
void
draw_envelope (cairo_t *cr, const GtkTavloCurveView &v, const GtkTavloCurveParams &p,
               const Mapper &m, const float *data, size_t count)
{
  const bool line = has_line (p.draw_type);
  const double n = (double) count;
  /* First sample index at or right of column c's left edge. */
  auto boundary = [&] (int c) -> size_t {
    double t = std::ceil ((c - m.x0) / m.xk);
    return t <= 0 ? 0 : t >= n ? count : (size_t) t;
  };

  const double w = v.width;
  int c0 = (int) std::clamp (std::floor (m.x (0)), 0.0, w);
  int c1 = (int) std::clamp (std::floor (m.x (n - 1)) + 1, 0.0, w);
  size_t lo = boundary (c0);
  for (int c = c0; c < c1; c++)
    {
      size_t hi = boundary (c + 1);
      float mn, mx;
      bool any = min_max (data, lo, hi, mn, mx);
      if (line && lo > 0 && lo < count && std::isfinite (data[lo - 1]) && any)
        {
          mn = std::min (mn, data[lo - 1]);
          mx = std::max (mx, data[lo - 1]);
        }
      lo = hi;
      if (!any)
        continue;
      double ya = m.y (mn), yb = m.y (mx);
      if (!std::isfinite (ya) || !std::isfinite (yb))
        continue;
      double top = std::floor (std::clamp (std::min (ya, yb), -reach, v.height + reach));
      double bottom = std::floor (std::clamp (std::max (ya, yb), -reach, v.height + reach));
      cairo_rectangle (cr, c, top, 1, bottom - top + 1);
    }
  cairo_fill (cr);
}

}  // namespace

void
gtk_tavlo_curve_draw (cairo_t *cr, const GtkTavloCurveView &v, const GtkTavloCurveParams &p,
                      const float *data, size_t count)
{
  if (count == 0 || data == NULL || v.width <= 0 || v.height <= 0)
    return;
  if (!std::isfinite (p.time_step) || p.time_step <= 0 || !std::isfinite (p.time_shift)
      || !std::isfinite (p.value_shift) || !std::isfinite (p.value_scale))
    return;
  Mapper m (v, p);
  if (!std::isfinite (m.xk) || m.xk <= 0 || !std::isfinite (m.x0))
    return;

  cairo_save (cr);
  cairo_set_source_rgb (cr, p.red, p.green, p.blue);
  cairo_set_line_width (cr, 1);
  cairo_set_antialias (cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_cap (cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join (cr, CAIRO_LINE_JOIN_ROUND);

  if (m.xk < 1)
    draw_envelope (cr, v, p, m, data, count);
  else
    {
      /* Samples in view and one more on each side for the lines. */
      double n = (double) count;
      double a = std::floor ((-reach - m.x0) / m.xk) - 1;
      double b = std::ceil ((v.width + reach - m.x0) / m.xk) + 1;
      if (b >= 0 && a <= n - 1)
        draw_sparse (cr, v, p, m, data, (size_t) std::max (a, 0.0),
                     (size_t) std::min (b, n - 1));
    }
  cairo_restore (cr);
}
