% C = cpoint_reference(first, second): the coarse-point selection written
% plainly in Octave, as a reference for cpoint_select. Points are counted
% from 1 here; heap slots are 1..heap_n, heapinv(i) = 0 for a point that
% does not wait. Priorities are h = 2g + q; a point waits while g > 0.9.
function C = cpoint_reference(first, second)
  n = rows(first);
  [r1, c1, v1] = stored(first);
  [r2, c2, v2] = stored(second);
  jc1 = col_starts(c1, n);  jc2 = col_starts(c2, n);

  g = zeros(n, 1);
  for i = 1:n
    for e = jc1(i):jc1(i+1)-1
      g(i) = g(i) + v1(e);
    end
  end
  q = zeros(n, 1);
  h = g + g;
  max_initial = 1; most = 0;
  for i = 1:n
    if g(i) > most
      most = g(i); max_initial = i;
    end
  end

  heap = zeros(n, 1); heapinv = zeros(n, 1); heap_n = 0;
  for i = 1:n
    if !(g(i) <= 0.9)
      heap_n++;
      [heap, heapinv] = sift_up(heap, heapinv, h, heap_n, i, h(i));
    end
  end

  C = zeros(n, 1); C_n = 0;
  while heap_n > 0
    [heap, heapinv, heap_n, c] = delete_at(heap, heapinv, heap_n, h, 1);
    C_n++; C(C_n) = c;
    for e = jc1(c):jc1(c+1)-1
      b = r1(e); v = v1(e);
      if heapinv(b) == 0
        continue;
      end
      g(b) = g(b) - v;
      h(b) = 2 * g(b) + q(b);
      if g(b) <= 0.9
        [heap, heapinv, heap_n] = delete_at(heap, heapinv, heap_n, h, heapinv(b));
      elseif v < 0
        [heap, heapinv] = sift_up(heap, heapinv, h, heapinv(b), b, h(b));
      else
        [heap, heapinv] = sift_down(heap, heapinv, heap_n, h, heapinv(b), b, h(b));
      end
    end
    for e = jc2(c):jc2(c+1)-1
      b = r2(e); v = v2(e);
      if heapinv(b) == 0
        continue;
      end
      q(b) = q(b) + v;
      h(b) = 2 * g(b) + q(b);
      if v < 0
        [heap, heapinv] = sift_down(heap, heapinv, heap_n, h, heapinv(b), b, h(b));
      else
        [heap, heapinv] = sift_up(heap, heapinv, h, heapinv(b), b, h(b));
      end
    end
  end
  if C_n == 0 && n > 0
    C_n = 1; C(1) = max_initial;
  end
  C = C(1:C_n);
end

% Stored entries column by column, rows ascending, real parts.
function [r, c, v] = stored(A)
  [r, c, v] = find(A);
  v = real(v);
end

% First entry of each column, n + 1 starts.
function jc = col_starts(c, n)
  jc = [1; 1 + cumsum(accumarray(c(:), 1, [n, 1]))];
end

% Point i of priority x rises from slot k past strictly smaller parents.
function [heap, heapinv] = sift_up(heap, heapinv, h, k, i, x)
  while k > 1
    p = heap(floor(k / 2));
    if h(p) >= x
      break;
    end
    heap(k) = p; heapinv(p) = k;
    k = floor(k / 2);
  end
  heap(k) = i; heapinv(i) = k;
end

% Point i of priority x sinks from slot k below strictly larger children,
% the right child taken only when strictly larger than the left.
function [heap, heapinv] = sift_down(heap, heapinv, heap_n, h, k, i, x)
  while 2 * k <= heap_n
    c = 2 * k;
    if c + 1 <= heap_n && h(heap(c + 1)) > h(heap(c))
      c = c + 1;
    end
    if x >= h(heap(c))
      break;
    end
    heap(k) = heap(c); heapinv(heap(c)) = k;
    k = c;
  end
  heap(k) = i; heapinv(i) = k;
end

% Removes the point at slot k; the last point fills the slot.
function [heap, heapinv, heap_n, i] = delete_at(heap, heapinv, heap_n, h, k)
  i = heap(k); heapinv(i) = 0;
  L = heap(heap_n); heap_n--;
  if k == heap_n + 1
    return;
  end
  if k > 1 && h(L) > h(heap(floor(k / 2)))
    [heap, heapinv] = sift_up(heap, heapinv, h, k, L, h(L));
  else
    [heap, heapinv] = sift_down(heap, heapinv, heap_n, h, k, L, h(L));
  end
end
