% B = prune_reference(A, threshold): the kept pattern of the weak-link pruning,
% written plainly in the host's language as an independent reference. The
% strictly upper nonzeros of A are links, collected column by column; an
% in-place heap sort orders them by magnitude (the order among equal weights
% is the heap's); the weakest link is dropped when the threshold exceeds its
% weight, and every later one when the threshold exceeds the dropped weight
% plus its own at both endpoints. The kept links form a pattern of ones.
function B = prune_reference(A, threshold)
  n = columns(A);
  [i, j, v] = find(A);
  up = i < j;
  rec = [i(up), j(up), v(up)];
  rec = heap_sort(rec);
  m = rows(rec);
  keep = true(m, 1);
  s = zeros(n, 1);
  if m > 0 && threshold > abs(rec(1, 3))
    w = abs(rec(1, 3));
    keep(1) = false;
    s(rec(1, 1)) = w;
    s(rec(1, 2)) = w;
    for k = 2:m
      w = abs(rec(k, 3));
      a = rec(k, 1);
      b = rec(k, 2);
      if threshold > s(a) + w && threshold > s(b) + w
        keep(k) = false;
        s(a) = s(a) + w;
        s(b) = s(b) + w;
      end
    end
  end
  rec = rec(keep, :);
  B = sparse(rec(:, 1), rec(:, 2), ones(rows(rec), 1), n, n);
end

% Heap positions p = 0..m-1 live in rows p+1.
function a = heap_sort(a)
  m = rows(a);
  w = abs(a(:, 3));
  for i = 1:m-1
    x = a(i+1, :); wx = w(i+1);
    p = i;
    while p > 0 && wx > w(floor((p-1)/2) + 1)
      q = floor((p-1)/2);
      a(p+1, :) = a(q+1, :); w(p+1) = w(q+1);
      p = q;
    end
    a(p+1, :) = x; w(p+1) = wx;
  end
  for h = m-1:-1:1
    x = a(h+1, :); wx = w(h+1);
    a(h+1, :) = a(1, :); w(h+1) = w(1);
    p = 0;
    while true
      l = 2*p + 1; r = 2*p + 2;
      if l >= h
        break;
      end
      c = l;
      if r < h && w(r+1) > w(l+1)
        c = r;
      end
      if !(w(c+1) > wx)
        break;
      end
      a(p+1, :) = a(c+1, :); w(p+1) = w(c+1);
      p = c;
    end
    a(p+1, :) = x; w(p+1) = wx;
  end
end
